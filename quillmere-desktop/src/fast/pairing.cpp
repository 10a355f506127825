#include "fast/pairing.hpp"

namespace quillmere::desktop::fast {

std::string Ticket::text() const {
  return ticket_payload(name, ip, port, pin);
}

Result<QrMatrix> Ticket::qr_matrix() const {
  const std::string t = text();
  std::uint8_t version = 15;
  for (std::uint8_t v = 3; v <= 12; ++v) {
    auto cap = qr_byte_capacity(v, QrEcc::M);
    if (cap && *cap >= t.size()) {
      version = v;
      break;
    }
  }
  return encode_qr_matrix(as_bytes(t), version, QrEcc::M);
}

Result<quillmere::RgbaImage> Ticket::qr_image() const {
  auto m = qr_matrix();
  if (!m) return fail(m.error());
  return raster_qr_matrix(*m, kTicketModulePx);
}

}  // namespace quillmere::desktop::fast
