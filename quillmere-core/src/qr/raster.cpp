// Paints codes as black modules on a white page. Each code sits in a cell with a 4-module light
// margin on every side, so neighbouring codes in a grid are 8 modules apart.

#include <algorithm>
#include <cstring>
#include <new>

#include "quillmere/light.hpp"
#include "quillmere/qr.hpp"

namespace quillmere {

namespace {

constexpr std::uint64_t kMaxSide = 32768;

RgbaImage raster_codes(const QrMatrix* codes, std::size_t count, std::uint32_t cols,
                       std::uint32_t rows, std::uint32_t module_px) {
  const std::uint64_t s = std::max<std::uint32_t>(module_px, 1);
  const std::uint64_t cell = count == 0 ? 9 : std::uint64_t{codes[0].width} + 8;
  RgbaImage img;
  const std::uint64_t width = s * cell * cols, height = s * cell * rows;
  // An image no texture could hold comes back empty rather than failing.
  if (width > kMaxSide || height > kMaxSide) return img;
  img.width = static_cast<std::uint32_t>(width);
  img.height = static_cast<std::uint32_t>(height);
  const std::size_t stride = std::size_t{img.width} * 4;
  try {
    img.pixels.assign(stride * img.height, 255);
  } catch (const std::bad_alloc&) {
    return RgbaImage{};
  }
  if (img.width == 0 || img.height == 0) return img;

  for (std::size_t i = 0; i < count; ++i) {
    const QrMatrix& m = codes[i];
    const std::uint64_t col = i % cols, row = i / cols;
    for (std::uint32_t y = 0; y < m.width; ++y) {
      const std::uint64_t py = s * (cell * row + y + 4);
      if (py >= img.height) break;
      const std::uint64_t py_end = std::min<std::uint64_t>(py + s, img.height);
      std::uint8_t* line = img.pixels.data() + py * stride;
      // Paint the first pixel row of this module row, then copy it down.
      bool any = false;
      for (std::uint32_t x = 0; x < m.width; ++x) {
        if (!m.modules[std::size_t{y} * m.width + x]) continue;
        const std::uint64_t px = s * (cell * col + x + 4);
        if (px >= img.width) break;
        const std::uint64_t px_end = std::min<std::uint64_t>(px + s, img.width);
        for (std::uint64_t p = px; p < px_end; ++p) {
          std::uint8_t* d = line + p * 4;
          d[0] = d[1] = d[2] = 0;
        }
        any = true;
      }
      if (!any) continue;
      const std::uint64_t x0 = s * (cell * col + 4);
      if (x0 >= img.width) continue;
      const std::uint64_t x1 = std::min<std::uint64_t>(s * (cell * col + 4 + m.width), img.width);
      for (std::uint64_t yy = py + 1; yy < py_end; ++yy)
        std::memcpy(img.pixels.data() + yy * stride + x0 * 4, line + x0 * 4, (x1 - x0) * 4);
    }
  }
  return img;
}

}  // namespace

RgbaImage raster_unique_frame(const UniqueFrame& frame, std::uint32_t module_px) {
  const std::uint32_t cols = frame.grid_w, rows = frame.grid_h;
  const std::size_t count = std::min<std::size_t>(frame.codes.size(), std::size_t{cols} * rows);
  return raster_codes(frame.codes.data(), count, cols, rows, module_px);
}

RgbaImage raster_qr_matrix(const QrMatrix& matrix, std::uint32_t module_px) {
  return raster_codes(&matrix, 1, 1, 1, module_px);
}

}  // namespace quillmere
