// Byte-mode capacity of a QR symbol, derived from the block structure of ISO/IEC 18004 rather
// than stored as a finished table, so that a slip in one entry cannot hide.

#include <array>

#include "quillmere/qr.hpp"

namespace quillmere {

namespace {

// ISO/IEC 18004 Table 9, per level (L, M, Q, H) and version (index 0 unused).
constexpr std::int8_t kEccCodewordsPerBlock[4][41] = {
    {-1, 7,  10, 15, 20, 26, 18, 20, 24, 30, 18, 20, 24, 26, 30, 22, 24, 28, 30, 28, 28,
     28, 28, 30, 30, 26, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {-1, 10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26,
     26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28},
    {-1, 13, 22, 18, 26, 18, 24, 18, 22, 20, 24, 28, 26, 24, 20, 30, 24, 28, 28, 26, 30,
     28, 30, 30, 30, 30, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {-1, 17, 28, 22, 16, 22, 28, 26, 26, 24, 28, 24, 28, 22, 24, 24, 30, 28, 28, 26, 28,
     30, 24, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
};
constexpr std::int8_t kEccBlocks[4][41] = {
    {-1, 1, 1, 1,  1,  1,  2,  2,  2,  2,  4,  4,  4,  4,  4,  6,  6,  6,  6,  7, 8,
     8,  9, 9, 10, 12, 12, 12, 13, 14, 15, 16, 17, 18, 19, 19, 20, 21, 22, 24, 25},
    {-1, 1,  1,  1,  2,  2,  4,  4,  4,  5,  5,  5,  8,  9,  9,  10, 10, 11, 13, 14, 16,
     17, 17, 18, 20, 21, 23, 25, 26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49},
    {-1, 1,  1,  2,  2,  4,  4,  6,  6,  8,  8,  8,  10, 12, 16, 12, 17, 16, 18, 21, 20,
     23, 23, 25, 27, 29, 34, 34, 35, 38, 40, 43, 45, 48, 51, 53, 56, 59, 62, 65, 68},
    {-1, 1,  1,  2,  4,  4,  4,  5,  6,  8,  8,  11, 11, 16, 16, 18, 16, 19, 21, 25, 25,
     25, 34, 30, 32, 35, 37, 40, 42, 45, 48, 51, 54, 57, 60, 63, 66, 70, 74, 77, 81},
};

// Modules left for data and error correction once function patterns are placed.
constexpr int raw_data_modules(int v) {
  int r = (16 * v + 128) * v + 64;
  if (v >= 2) {
    int align = v / 7 + 2;
    r -= (25 * align - 10) * align - 55;
    if (v >= 7) r -= 36;  // version information
  }
  return r;
}

constexpr std::array<std::array<std::uint16_t, 4>, 41> make_capacity() {
  std::array<std::array<std::uint16_t, 4>, 41> t{};
  for (int v = 1; v <= 40; ++v) {
    for (int e = 0; e < 4; ++e) {
      int data_codewords = raw_data_modules(v) / 8 - kEccCodewordsPerBlock[e][v] * kEccBlocks[e][v];
      // Byte mode: 4-bit mode indicator and an 8-bit (v <= 9) or 16-bit character count.
      int header_bits = 4 + (v <= 9 ? 8 : 16);
      t[v][e] = static_cast<std::uint16_t>((data_codewords * 8 - header_bits) / 8);
    }
  }
  return t;
}

constexpr auto kCapacity = make_capacity();

}  // namespace

std::string_view qr_ecc_text(QrEcc ecc) {
  switch (ecc) {
    case QrEcc::L:
      return "L";
    case QrEcc::M:
      return "M";
    case QrEcc::Q:
      return "Q";
    case QrEcc::H:
      return "H";
  }
  return "?";
}

Result<QrEcc> qr_ecc_from_byte(std::uint8_t b) {
  if (b > 3) return fail(err::Qr{"bad ecc"});
  return static_cast<QrEcc>(b);
}

Result<std::uint16_t> qr_byte_capacity(std::uint8_t version, QrEcc ecc) {
  if (version < 1 || version > 40) return fail(err::Qr{"version out of range"});
  return kCapacity[version][static_cast<int>(ecc) & 3];
}

}  // namespace quillmere
