#pragma once
// Pairing: the sender a receiver fetches from, the one-line ticket a sender shows as a QR code,
// the PIN generator and the choice of the address to listen on.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "quillmere/error.hpp"
#include "quillmere/fast/net.hpp"
#include "quillmere/qr.hpp"

namespace quillmere::fast {

inline constexpr std::string_view kTicketTag = "QMTK1";

// A Wi-Fi sender to fetch from, found nearby by discovery or read from a ticket.
struct Peer {
  std::string name;  // its device name; may be empty
  SocketAddr address;

  bool operator==(const Peer&) const = default;
};

// What a sender shows for pairing: its name, where it listens and the PIN.
struct Ticket {
  std::string name;
  SocketAddr address;
  std::string pin;

  // "QMTK1|name|ip|port|pin"; a link-local address without its interface, which would mean
  // nothing to the receiver (and which older receivers refuse).
  std::string text() const;
  // The text in byte mode at level M, in the smallest version from 3 to 12 that holds it, else
  // version 15; the encoder's error when even that is too small.
  Result<QrMatrix> qr_matrix() const;
  Peer peer() const { return Peer{name, address}; }

  bool operator==(const Ticket&) const = default;
};

// Fast "invalid ticket" (not five fields or another tag), then "invalid ticket port" (digits
// with one optional "+", at most 65535), "invalid ticket ip" (dotted IPv4 or IPv6 text; a zone
// after a link-local address, "fe80::1%en0", is read past, as the sender's interface name means
// nothing here),
// "ticket ip is not local", "invalid ticket pin" (four digits), in that order.
Result<Ticket> parse_ticket(std::string_view text);

// Four uniformly drawn decimal digits; Fast "random source" when the system cannot provide them.
Result<std::string> generate_pin();

// The interface address to listen on: private IPv4, then unique-local IPv6, link-local IPv4,
// link-local IPv6, loopback; 127.0.0.1 when none is allowed.
Result<SocketAddr> pick_bind_addr(std::uint16_t port);
// The same ranking over a given list of addresses (in the system's order).
Result<SocketAddr> pick_bind_addr_from(std::span<const IpAddr> candidates, std::uint16_t port);

}  // namespace quillmere::fast
