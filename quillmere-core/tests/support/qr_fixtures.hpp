#pragma once
// Grids of QR codes drawn the way the sending screen draws them (4 pixels per module, a
// 4-module light margin around each code), and simple image placements for reading tests.

#include <cstdint>
#include <vector>

#include "quillmere/bytes.hpp"
#include "quillmere/luma.hpp"

namespace quillmere::testsupport {

// Byte capacity at level L of a QR version, from the reference table (qr-byte-capacity.csv).
std::uint32_t qr_capacity_l(const char* csv_path, int version);
#ifdef QM_DATA_DIR
inline std::uint32_t qr_capacity_l(int version) {
  return qr_capacity_l(QM_DATA_DIR "/qr-byte-capacity.csv", version);
}
#endif

// The grid and QR version the sender would use for a number of codes per frame: 1 (Reliable's
// lone code), 2 (Turbo's pair), 4, 6 or 12.
struct CodeLayout {
  std::uint32_t columns, rows;
  int version;
};
CodeLayout code_layout(int codes);

// `count` distinct random payloads of `size` bytes each (deterministic for a seed).
std::vector<Bytes> random_payloads(std::size_t count, std::size_t size, std::uint64_t seed);

// The payloads as byte-mode codes of `version` at level L, in a `columns` x `rows` grid,
// `module_px` pixels per module, black on white. Cells without a payload stay white.
YFrame qr_grid(const std::vector<Bytes>& payloads, int version, std::uint32_t columns,
               std::uint32_t rows, std::uint32_t module_px = 4);

// `image` scaled by `scale` (nearest neighbour) onto a `w` x `h` canvas of `background`, its
// top-left corner at (x, y).
YFrame place(const YFrame& image, std::uint32_t w, std::uint32_t h, double scale, std::int32_t x,
             std::int32_t y, std::uint8_t background = 255);

// Each pixel v becomes 255 - v.
YFrame inverted(const YFrame& image);
// A quarter turn clockwise.
YFrame rotated90(const YFrame& image);
// A separable Gaussian blur of the given sigma in pixels.
YFrame gaussian_blur(const YFrame& image, double sigma);

}  // namespace quillmere::testsupport
