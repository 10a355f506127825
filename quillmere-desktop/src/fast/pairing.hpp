#pragma once
// The pairing ticket's picture on the Wi-Fi send screen.

#include <cstdint>

#include "quillmere/error.hpp"
#include "quillmere/fast/ticket.hpp"
#include "quillmere/qr.hpp"

namespace quillmere::desktop::fast {

// The ticket picture is drawn at this many pixels per module, quiet zone included.
inline constexpr std::uint32_t kTicketModulePx = 8;

// The ticket's code painted black on white with its 4-module quiet zone, 8 pixels per module.
Result<RgbaImage> ticket_image(const ::quillmere::fast::Ticket& ticket);

}  // namespace quillmere::desktop::fast
