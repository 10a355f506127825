#pragma once
// QR symbols at a fixed version and error-correction level: the byte capacity table, the encoder
// that turns a byte string into a module matrix, and the rasteriser that paints codes into an
// RGBA image (a displayed frame of codes, or one code alone).

#include <cstdint>
#include <string_view>
#include <vector>

#include "quillmere/bytes.hpp"
#include "quillmere/error.hpp"

namespace quillmere {

// QR error-correction level.
enum class QrEcc : std::uint8_t { L = 0, M = 1, Q = 2, H = 3 };

// "L", "M", "Q" or "H".
std::string_view qr_ecc_text(QrEcc ecc);
// 0..3 to a level; Qr "bad ecc" above 3.
Result<QrEcc> qr_ecc_from_byte(std::uint8_t b);

// One encoded QR symbol, without quiet zone.
struct QrMatrix {
  std::vector<std::uint8_t> modules;  // width x width, row by row; 1 = dark, 0 = light
  std::uint32_t width = 0;            // 4 x version + 17
  QrEcc ecc = QrEcc::L;
  std::uint8_t version = 0;  // 1..40

  bool dark(std::uint32_t x, std::uint32_t y) const { return modules[y * width + x] != 0; }
};

// Bytes one code of that version and level holds in a single byte-mode segment (ISO/IEC 18004).
// Qr "version out of range" outside 1..40.
Result<std::uint16_t> qr_byte_capacity(std::uint8_t version, QrEcc ecc);

// Encodes data as one byte-mode segment at exactly this version and level.
Result<QrMatrix> encode_qr_matrix(ByteView data, std::uint8_t version, QrEcc ecc);

// An opaque RGBA image, 8 bits per channel, row by row.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width x height x 4
};

struct UniqueFrame;  // light.hpp

// Paints a frame of codes: each code centred in a cell of (width + 8) modules, cells touching,
// black on white, module_px pixels per module (below 1 counts as 1). Never fails: an image
// more than 32768 pixels on a side comes back empty (0 x 0).
RgbaImage raster_unique_frame(const UniqueFrame& frame, std::uint32_t module_px);
// One code alone, as a one-by-one frame.
RgbaImage raster_qr_matrix(const QrMatrix& matrix, std::uint32_t module_px);

}  // namespace quillmere
