#pragma once
// The pairing ticket a sender shows: its text and its QR code picture.

#include <cstdint>
#include <string>

#include "fast/mdns.hpp"
#include "quillmere/error.hpp"
#include "quillmere/fast/ticket.hpp"
#include "quillmere/qr.hpp"

namespace quillmere::desktop::fast {

// The ticket picture is drawn at this many pixels per module, quiet zone included.
inline constexpr std::uint32_t kTicketModulePx = 8;

struct Ticket {
  std::string name;
  std::string pin;
  std::string ip;
  std::uint16_t port = 0;

  // "QMTK1|name|ip|port|pin".
  std::string text() const;
  // The ticket text in byte mode at level M, in the smallest version from 3 to 12 that holds
  // it, else version 15; the encoder's error when even that is too small.
  Result<QrMatrix> qr_matrix() const;
  // The code painted black on white with its 4-module quiet zone, 8 pixels per module.
  Result<quillmere::RgbaImage> qr_image() const;
};

}  // namespace quillmere::desktop::fast
