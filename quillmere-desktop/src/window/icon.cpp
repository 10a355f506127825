/*
 * Decodes the embedded PNG with libvips into an 8-bit RGBA buffer `size` pixels wide. It converts
 * to sRGB, adds an opaque alpha band to three-band images, and resizes with Lanczos3 when the
 * width differs. Failed setup, a libvips error, or a buffer that is not width×height×4 bytes
 * yields an empty image.
 */
#include "window/icon.hpp"

#include <vips/vips8>

#include "photo/vips_init.hpp"

namespace quillmere::desktop {

extern const std::uint8_t icon_png[];
extern const std::size_t icon_png_size;

RgbaImage decode_icon(int size) {
  if (!ensure_vips()) return {};
  try {
    vips::VImage img = vips::VImage::new_from_buffer(icon_png, icon_png_size, "");
    img = img.colourspace(VIPS_INTERPRETATION_sRGB);
    if (img.bands() == 3) img = img.bandjoin_const({255});
    // One scale factor is used for both axes, so height follows proportionally; for example, a
    // 512-pixel-wide image asked for 64 is scaled by 0.125.
    if (img.width() != size)
      img = img.resize(static_cast<double>(size) / img.width(),
                       vips::VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3));
    img = img.cast(VIPS_FORMAT_UCHAR);
    std::size_t len = 0;
    auto* mem = static_cast<std::uint8_t*>(img.write_to_memory(&len));
    RgbaImage out;
    out.width = static_cast<std::uint32_t>(img.width());
    out.height = static_cast<std::uint32_t>(img.height());
    out.pixels.assign(mem, mem + len);
    g_free(mem);
    if (out.pixels.size() != std::size_t{out.width} * out.height * 4) return {};
    return out;
  } catch (const vips::VError&) {
    return {};
  }
}

}  // namespace quillmere::desktop
