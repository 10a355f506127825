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
  });
  return ok;
}

}  // namespace quillmere::desktop
