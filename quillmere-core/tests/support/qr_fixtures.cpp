/*
 * Makes test images for the QR reader. It reads level-L capacities from a CSV table, gives the
 * sender's grid for a number of codes, makes seeded distinct payloads and draws them with
 * qrcodegen into a white grid. It also provides nearest-neighbour placement, inversion, quarter
 * turns and a separable Gaussian blur on YFrame luma. Each transform returns a new frame and
 * leaves its input as it was.
 */
#include "qr_fixtures.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <qrcodegen.hpp>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

#include "quillmere/qrread.hpp"

namespace quillmere::testsupport {

// Expects a header row and then rows whose first two columns are the version and the capacity. A
// row with a non-numeric version makes std::stoi throw. A missing or unreadable file ends in the
// runtime_error below.
std::uint32_t qr_capacity_l(const char* csv_path, int version) {
  std::ifstream in(csv_path);
  std::string line;
  std::getline(in, line);  // column names
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string v, l;
    std::getline(row, v, ',');
    std::getline(row, l, ',');
    if (std::stoi(v) == version) return static_cast<std::uint32_t>(std::stoul(l));
  }
  throw std::runtime_error("no capacity for version " + std::to_string(version));
}

CodeLayout code_layout(int codes) {
  switch (codes) {
    case 1:
      // Fields are {columns, rows, version}.
      return {1, 1, 10};
    case 2:
      return {2, 1, 20};
    case 4:
      return {2, 2, 16};
    case 6:
      return {3, 2, 12};
    case 12:
      return {4, 3, 12};
    default:
      throw std::invalid_argument("no layout for " + std::to_string(codes) + " codes");
  }
}

std::vector<Bytes> random_payloads(std::size_t count, std::size_t size, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<Bytes> out(count, Bytes(size));
  for (std::size_t i = 0; i < count; ++i) {
    for (auto& b : out[i]) b = static_cast<std::uint8_t>(rng());
    // Bytes 0 and 1 hold i, low byte first, so up to 65,536 payloads stay distinct.
    if (size >= 2) {  // a serial number keeps them distinct whatever the generator gives
      out[i][0] = static_cast<std::uint8_t>(i);
      out[i][1] = static_cast<std::uint8_t>(i >> 8);
    }
  }
  return out;
}

YFrame qr_grid(const std::vector<Bytes>& payloads, int version, std::uint32_t columns,
               std::uint32_t rows, std::uint32_t module_px) {
  // Side length in modules. Version 10 gives 57.
  const std::uint32_t n = static_cast<std::uint32_t>(4 * version + 17);
  // Cell side: the code plus a 4-module margin on each side. Version 10 gives 65, so with 4 px per
  // module each cell is 260 px.
  const std::uint32_t e = n + 8;
  const std::uint32_t s = module_px;
  YFrame f;
  f.width = s * e * columns;
  f.height = s * e * rows;
  f.luma.assign(std::size_t{f.width} * f.height, 255);
  for (std::size_t i = 0; i < payloads.size() && i < std::size_t{columns} * rows; ++i) {
    // Setting the minimum and maximum version to the same value, with boostEcl false, fixes both
    // the version and level L. Mask -1 lets qrcodegen choose one. A payload too large for the
    // version makes encodeSegments throw.
    const auto qr =
        qrcodegen::QrCode::encodeSegments({qrcodegen::QrSegment::makeBytes(payloads[i])},
                                          qrcodegen::QrCode::Ecc::LOW, version, version, -1, false);
    const std::uint32_t col = static_cast<std::uint32_t>(i % columns);
    const std::uint32_t row = static_cast<std::uint32_t>(i / columns);
    for (std::uint32_t y = 0; y < n; ++y) {
      for (std::uint32_t x = 0; x < n; ++x) {
        if (!qr.getModule(static_cast<int>(x), static_cast<int>(y))) continue;
        // The +4 skips the left margin. Each dark module is filled as an s by s block.
        const std::uint32_t px = s * (e * col + x + 4);
        const std::uint32_t py = s * (e * row + y + 4);
        for (std::uint32_t dy = 0; dy < s; ++dy) {
          std::fill_n(
              f.luma.begin() + static_cast<std::ptrdiff_t>(std::size_t{py + dy} * f.width + px), s,
              0);
        }
      }
    }
  }
  return f;
}

YFrame place(const YFrame& image, std::uint32_t w, std::uint32_t h, double scale, std::int32_t x,
             std::int32_t y, std::uint8_t background) {
  YFrame out{Bytes(std::size_t{w} * h, background), w, h};
  // The scaled size is rounded. The loops are clipped to the canvas, so a negative offset or an
  // oversized image is cropped.
  const auto sw = static_cast<std::int64_t>(std::lround(image.width * scale));
  const auto sh = static_cast<std::int64_t>(std::lround(image.height * scale));
  for (std::int64_t j = std::max<std::int64_t>(0, y); j < std::min<std::int64_t>(h, y + sh); ++j) {
    // Source rows and columns come from truncating (j - y) / scale and are clamped to the last
    // one, because the rounded size can reach one past it. Example: width 10, scale 2.5 gives 25
    // columns, and column 24 maps to 9.6, then 9.
    const auto sy =
        std::min<std::int64_t>(image.height - 1, static_cast<std::int64_t>((j - y) / scale));
    for (std::int64_t i = std::max<std::int64_t>(0, x); i < std::min<std::int64_t>(w, x + sw);
         ++i) {
      const auto sx =
          std::min<std::int64_t>(image.width - 1, static_cast<std::int64_t>((i - x) / scale));
      out.luma[static_cast<std::size_t>(j * w + i)] =
          image.luma[static_cast<std::size_t>(sy * image.width + sx)];
    }
  }
  return out;
}

YFrame inverted(const YFrame& image) {
  return {invert_luma(image.luma), image.width, image.height};
}

YFrame rotated90(const YFrame& image) {
  return {rotate90_cw(image.luma, image.width, image.height), image.height, image.width};
}

YFrame gaussian_blur(const YFrame& image, double sigma) {
  // A sigma of zero or less returns an unchanged copy.
  if (sigma <= 0) return image;
  // Taps reach 3 sigma. Sigma 1.2 gives radius 4, which is 9 taps.
  const int radius = static_cast<int>(std::ceil(sigma * 3));
  std::vector<float> k(static_cast<std::size_t>(2 * radius + 1));
  float sum = 0;
  for (int i = -radius; i <= radius; ++i) {
    k[static_cast<std::size_t>(i + radius)] =
        std::exp(-0.5f * static_cast<float>(i * i / (sigma * sigma)));
    sum += k[static_cast<std::size_t>(i + radius)];
  }
  // The taps are normalised so that flat areas keep their level.
  for (auto& v : k) v /= sum;
  const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
  std::vector<float> tmp(image.luma.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      float acc = 0;
      for (int i = -radius; i <= radius; ++i) {
        // Clamping repeats the border pixel past each edge.
        const int sx = std::clamp(x + i, 0, w - 1);
        acc += k[static_cast<std::size_t>(i + radius)] *
               image.luma[static_cast<std::size_t>(y * w + sx)];
      }
      tmp[static_cast<std::size_t>(y * w + x)] = acc;
    }
  }
  // The first pass blurs rows into float tmp. This second pass blurs columns and rounds to bytes,
  // clamped to 0..255.
  YFrame out{Bytes(image.luma.size()), image.width, image.height};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      float acc = 0;
      for (int i = -radius; i <= radius; ++i) {
        const int sy = std::clamp(y + i, 0, h - 1);
        acc += k[static_cast<std::size_t>(i + radius)] * tmp[static_cast<std::size_t>(sy * w + x)];
      }
      out.luma[static_cast<std::size_t>(y * w + x)] =
          static_cast<std::uint8_t>(std::clamp(acc + 0.5f, 0.0f, 255.0f));
    }
  }
  return out;
}

}  // namespace quillmere::testsupport
