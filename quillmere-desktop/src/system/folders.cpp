/*
 * Finds the user's home folder, configuration base and download folder; the download folder comes
 * from a chain of fallbacks. On systems other than macOS, downloads_dir first reads user-dirs.dirs
 * under the configuration base through parse_user_dirs. It then asks the xdg-user-dir helper, and
 * only after that tries ~/Downloads, then home, then the current folder. At every step a download
 * folder equal to home counts as unset, so the chain moves on to the next source.
 */
#include "system/folders.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "quillmere/config_folder.hpp"
#include "quillmere/text.hpp"
#include "system/spawn.hpp"

namespace quillmere::desktop::system {
namespace fs = std::filesystem;

namespace {
// Equal folders, ignoring "." parts and trailing separators.
bool same_dir(const fs::path& a, const fs::path& b) {
  // Appending an empty part gives both paths a trailing separator, and lexical normalisation drops
  // "." parts, so "/home/a/." and "/home/a/" compare equal without touching the filesystem.
  return (a / "").lexically_normal() == (b / "").lexically_normal();
}
}  // namespace

std::optional<fs::path> home_dir() {
  return home_folder();
}

std::optional<fs::path> user_config_base() {
  return ::quillmere::user_config_base();
}

// Only the first XDG_DOWNLOAD_DIR line counts: a malformed value there ends the search with
// nullopt, and later lines are not tried.
std::optional<fs::path> parse_user_dirs(const std::string& text, const fs::path& home) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::string_view l = trim_ws(line);
    constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=";
    if (!l.starts_with(kKey)) continue;
    l.remove_prefix(kKey.size());
    if (l.size() < 2 || l.front() != '"' || l.back() != '"') return std::nullopt;
    l = l.substr(1, l.size() - 2);
    std::string value;
    // With home /home/a, "$HOME/Downloads" becomes /home/a/Downloads; substr(5) keeps the slash
    // after $HOME.
    if (l.starts_with("$HOME")) {
      value = home.string() + std::string(l.substr(5));
    } else if (l.starts_with("/")) {
      value = std::string(l);
    } else {
      return std::nullopt;
    }
    // A download folder equal to home means "not configured".
    if (same_dir(value, home)) return std::nullopt;
    return fs::path(value);
  }
  return std::nullopt;
}

fs::path downloads_dir() {
  const auto home = home_dir();
#ifndef __APPLE__
  if (home) {
    if (auto base = user_config_base()) {
      std::ifstream in(*base / "user-dirs.dirs");
      if (in) {
        std::ostringstream buf;
        buf << in.rdbuf();
        if (auto dir = parse_user_dirs(buf.str(), *home)) return *dir;
      }
    }
    // Trailing whitespace in the helper's answer is trimmed, and a relative answer or one equal to
    // home is ignored.
    if (auto out = capture_output({"xdg-user-dir", "DOWNLOAD"})) {
      const fs::path dir(std::string(trim_ws(*out)));
      if (dir.is_absolute() && !same_dir(dir, *home)) return dir;
    }
  }
#endif
  if (home) {
    std::error_code ec;
    if (fs::is_directory(*home / "Downloads", ec)) return *home / "Downloads";
    return *home;
  }
  // Without a home folder, the current working directory is the last resort.
  return ".";
}

}  // namespace quillmere::desktop::system
