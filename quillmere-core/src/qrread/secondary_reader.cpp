// The second QR reader, ZBar, used as a black box on whole frames beside the first: it reads
// codes the first misses on blurred, noisy and tilted frames. Kept apart from the first reader:
// the two libraries' headers clash.

#include <zbar.h>

#include <algorithm>
#include <memory>

#include "primary_reader.hpp"
#include "quillmere/qrread.hpp"

namespace quillmere {

namespace {

struct ZbarScannerDeleter {
  void operator()(zbar::zbar_image_scanner_t* s) const { zbar::zbar_image_scanner_destroy(s); }
};
struct ZbarImageDeleter {
  void operator()(zbar::zbar_image_t* i) const { zbar::zbar_image_destroy(i); }
};

// The upright box around a symbol's outline points.
Cell symbol_box(const zbar::zbar_symbol_t* s) {
  const unsigned n = zbar::zbar_symbol_get_loc_size(s);
  Cell box{~0u, ~0u, 0, 0};
  for (unsigned i = 0; i < n; ++i) {
    const int x = std::max(0, zbar::zbar_symbol_get_loc_x(s, i));
    const int y = std::max(0, zbar::zbar_symbol_get_loc_y(s, i));
    box.x0 = std::min(box.x0, static_cast<std::uint32_t>(x));
    box.y0 = std::min(box.y0, static_cast<std::uint32_t>(y));
    box.x1 = std::max(box.x1, static_cast<std::uint32_t>(x) + 1);
    box.y1 = std::max(box.y1, static_cast<std::uint32_t>(y) + 1);
  }
  return n == 0 ? Cell{} : box;
}

}  // namespace

void qrread_detail::decode_secondary_placed(ByteView image, std::uint32_t w, std::uint32_t h,
                                            Payloads& out, std::vector<Cell>* boxes) {
  using namespace zbar;
  if (w == 0 || h == 0 || image.size() < std::size_t{w} * h) return;
  std::unique_ptr<zbar_image_scanner_t, ZbarScannerDeleter> scanner(zbar_image_scanner_create());
  std::unique_ptr<zbar_image_t, ZbarImageDeleter> img(zbar_image_create());
  if (!scanner || !img) return;
  zbar_image_scanner_set_config(scanner.get(), ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
  zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
  // Payloads are raw bytes: no character-set guessing.
  zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);
  zbar_image_set_format(img.get(), zbar_fourcc('Y', '8', '0', '0'));
  zbar_image_set_size(img.get(), w, h);
  zbar_image_set_data(img.get(), image.data(), std::size_t{w} * h, nullptr);
  if (zbar_scan_image(scanner.get(), img.get()) <= 0) return;
  for (const zbar_symbol_t* s = zbar_image_first_symbol(img.get()); s; s = zbar_symbol_next(s)) {
    if (zbar_symbol_get_type(s) != ZBAR_QRCODE) continue;
    const unsigned len = zbar_symbol_get_data_length(s);
    const auto* data = reinterpret_cast<const std::uint8_t*>(zbar_symbol_get_data(s));
    if (len == 0 || !data) continue;
    out.emplace_back(data, data + len);
    if (boxes) {
      const Cell box = symbol_box(s);
      if (box.x1 > box.x0 && box.y1 > box.y0) boxes->push_back(box);
    }
  }
}

void decode_with_secondary_reader(ByteView image, std::uint32_t w, std::uint32_t h, Payloads& out) {
  qrread_detail::decode_secondary_placed(image, w, h, out, nullptr);
}

}  // namespace quillmere
