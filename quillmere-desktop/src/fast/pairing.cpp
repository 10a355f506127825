/*
 * Rasterises a ticket's QR matrix at kTicketModulePx pixels per module, or passes its error on.
 */
#include "fast/pairing.hpp"

namespace quillmere::desktop::fast {

Result<RgbaImage> ticket_image(const ::quillmere::fast::Ticket& ticket) {
  auto m = ticket.qr_matrix();
  if (!m) return fail(m.error());
  return raster_qr_matrix(*m, kTicketModulePx);
}

}  // namespace quillmere::desktop::fast
