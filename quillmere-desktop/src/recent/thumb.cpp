// The thumbnail of an item's first image, made once at record time so that the list screen reads a
// small PNG instead of decoding photos.

#include <glib.h>

#include <fstream>
#include <memory>
#include <vips/vips8>

#include "photo/vips_init.hpp"
#include "recent/recent.hpp"
#include "recent/recent_internal.hpp"

namespace quillmere::desktop::recent {
namespace fs = std::filesystem;

namespace {
struct BlobUnref {
  void operator()(VipsBlob* b) const { vips_area_unref(VIPS_AREA(b)); }
};
using BlobPtr = std::unique_ptr<VipsBlob, BlobUnref>;
}  // namespace

bool make_thumbnail(const fs::path& image, const fs::path& out) {
  Bytes data;
  if (!append_file(image, data) || data.empty()) return false;
  if (!ensure_vips()) return false;
  try {
    // Loaded from memory: a kept file's name comes from the sender and must not be read as
    // loader options. The blob owns its copy, as libvips may keep the operation cached.
    BlobPtr in(vips_blob_copy(data.data(), data.size()));
    data = Bytes();
    // Shrink-on-load with Lanczos3 reduction, upright by the EXIF orientation; small pictures
    // are not enlarged.
    vips::VImage thumb = vips::VImage::thumbnail_buffer(
        in.get(), kThumbSize,
        vips::VImage::option()->set("height", kThumbSize)->set("size", VIPS_SIZE_DOWN));
    if (thumb.interpretation() != VIPS_INTERPRETATION_sRGB &&
        thumb.interpretation() != VIPS_INTERPRETATION_B_W)
      thumb = thumb.colourspace(VIPS_INTERPRETATION_sRGB);
    if (thumb.format() != VIPS_FORMAT_UCHAR) thumb = thumb.cast(VIPS_FORMAT_UCHAR);
    BlobPtr png(thumb.pngsave_buffer());
    std::size_t len = 0;
    const void* bytes = vips_blob_get(png.get(), &len);
    std::ofstream f(out, std::ios::binary | std::ios::trunc);
    f.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(len));
    f.close();
    if (!f) {
      std::error_code ec;
      fs::remove(out, ec);
      return false;
    }
    return true;
  } catch (const vips::VError&) {
    return false;
  }
}

}  // namespace quillmere::desktop::recent
