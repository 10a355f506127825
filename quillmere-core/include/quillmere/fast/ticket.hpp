#pragma once
// Pairing: the one-line ticket a sender shows as a QR code, the PIN generator and the choice
// of the address to listen on.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "quillmere/error.hpp"
#include "quillmere/fast/net.hpp"

namespace quillmere::fast {

inline constexpr std::string_view kTicketTag = "QMTK1";

struct ParsedTicket {
  std::string name;
  std::string ip;  // as written in the ticket
  std::string pin;
  std::uint16_t port = 0;
};

// "QMTK1|name|ip|port|pin".
std::string ticket_payload(std::string_view name, std::string_view ip, std::uint16_t port,
                           std::string_view pin);
Result<ParsedTicket> parse_ticket(std::string_view text);

// Four uniformly drawn decimal digits; Fast "random source" when the system cannot provide them.
Result<std::string> generate_pin();

// The interface address to listen on: private IPv4, then unique-local IPv6, link-local IPv4,
// link-local IPv6, loopback; 127.0.0.1 when none is allowed.
Result<SocketAddr> pick_bind_addr(std::uint16_t port);
// The same ranking over a given list of addresses (in the system's order).
Result<SocketAddr> pick_bind_addr_from(std::span<const IpAddr> candidates, std::uint16_t port);

}  // namespace quillmere::fast
