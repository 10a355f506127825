#include "system/open.hpp"

#include <fmt/format.h>

#include <thread>

#include "system/spawn.hpp"

namespace quillmere::desktop::system {
namespace fs = std::filesystem;

namespace {
fs::path absolute_or_same(const fs::path& p) {
  std::error_code ec;
  auto abs = fs::absolute(p, ec);
  return ec ? p : abs;
}
}  // namespace

std::string file_uri(const fs::path& path) {
  std::string out = "file://";
  for (unsigned char c : path.string()) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (keep)
      out.push_back(static_cast<char>(c));
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

namespace {
// A file, folder or web address in the application the desktop chose for it.
void open_with_default(const std::string& what) {
#ifdef __APPLE__
  spawn_detached({"open", what});
#else
  spawn_detached({"xdg-open", what});
#endif
}
}  // namespace

void open_path(const fs::path& path) {
  open_with_default(absolute_or_same(path).string());
}

void open_url(const std::string& url) {
  open_with_default(url);
}

void reveal(const fs::path& path) {
  const fs::path abs = absolute_or_same(path);
#ifdef __APPLE__
  spawn_detached({"open", "-R", abs.string()});
#else
  // The D-Bus call answers only after the file manager took it, so wait on a helper thread and
  // fall back to opening the folder when no file manager serves the interface.
  std::thread([abs] {
    const std::string uri = file_uri(abs);
    if (run_wait({"gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1",
                  "--object-path", "/org/freedesktop/FileManager1", "--method",
                  "org.freedesktop.FileManager1.ShowItems", fmt::format("['{}']", uri), "''"}) == 0)
      return;
    if (run_wait({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.FileManager1",
                  "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
                  "array:string:" + uri, "string:"}) == 0)
      return;
    open_path(abs.parent_path());
  }).detach();
#endif
}

}  // namespace quillmere::desktop::system
