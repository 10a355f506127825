#include "photo/vips_init.hpp"

#include <mutex>
#include <vips/vips8>

namespace quillmere::desktop {
namespace {
void quiet(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}
}  // namespace

bool ensure_vips() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    g_log_set_handler(
        "VIPS",
        static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
        quiet, nullptr);
    ok = vips_init("quillmere") == 0;
    // Pictures arrive from other devices: the loaders libvips marks as unfit for untrusted input
    // (ImageMagick, PDF, SVG, MATLAB, FITS, OpenEXR, ...) never see them, whatever a file is
    // called. The formats the application shows (PNG, JPEG, GIF, WebP, HEIF) keep theirs.
    if (ok) vips_block_untrusted_set(TRUE);
  });
  return ok;
}

}  // namespace quillmere::desktop
