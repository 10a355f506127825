#include "quillmere/filename.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "quillmere/pathsafe.hpp"
#include "quillmere/random.hpp"
#include "quillmere/text.hpp"

namespace quillmere {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxNameChars = 60;
constexpr std::string_view kForbidden = "\\/:*?\"<>|";

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Anything at the path, including a link that points nowhere. A path we cannot even look at
// counts as taken, so it is never handed out.
bool taken(const fs::path& p) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(p, ec);
  if (ec) return ec != std::errc::no_such_file_or_directory;
  return st.type() != fs::file_type::not_found;
}

}  // namespace

std::string safe_name(std::string_view text) {
  const std::string valid = lossy_utf8(text);
  std::string replaced;
  replaced.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto c = static_cast<unsigned char>(valid[i]);
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) <= 0x9F) {
      replaced.push_back('_');
      ++i;
    } else if (c < 0x20 || c == 0x7F || kForbidden.find(static_cast<char>(c)) != kForbidden.npos) {
      replaced.push_back('_');
    } else {
      replaced.push_back(static_cast<char>(c));
    }
  }
  const std::string_view trimmed = trim_ws(replaced);
  std::size_t end = 0, chars = 0;
  while (end < trimmed.size()) {
    if (!is_continuation(trimmed[end]) && chars++ == kMaxNameChars) break;
    ++end;
  }
  std::string out(trimmed.substr(0, end));
  // "." and ".." would name the folder itself or its parent when joined to a folder.
  if (out.empty() || out == "." || out == "..") return "Quillmere";
  return out;
}

fs::path unique(const fs::path& path) {
  if (!taken(path)) return path;
  const fs::path parent = path.parent_path();
  const std::string stem = path.stem().string();
  const std::string ext = path.extension().string();
  for (int n = 2; n <= 999; ++n) {
    fs::path candidate = parent / fmt::format("{} ({}){}", stem, n, ext);
    if (!taken(candidate)) return candidate;
  }
  // Nine hundred and ninety-eight copies already: a random suffix instead of counting on.
  for (std::uint64_t counter = 0;; ++counter) {
    std::array<std::uint8_t, 4> r{};
    std::uint32_t word = 0;
    if (os_random(r))
      word = static_cast<std::uint32_t>(r[0]) | r[1] << 8 | r[2] << 16 |
             static_cast<std::uint32_t>(r[3]) << 24;
    else
      word = static_cast<std::uint32_t>(counter);  // still terminates: every value is tried
    fs::path candidate = parent / fmt::format("{} ({:08x}){}", stem, word, ext);
    if (!taken(candidate)) return candidate;
  }
}

std::string numbered_name(std::string_view name, unsigned n, bool folder) {
  std::string_view stem = name, ext;
  const std::size_t dot = name.rfind('.');
  // A leading dot (".bashrc") names the file rather than starting an extension; a very long
  // "extension" is more likely part of the name.
  if (!folder && dot != std::string_view::npos && dot > 0 && name.size() - dot <= 32) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  const std::string suffix = fmt::format(" ({})", n);
  std::size_t keep = std::min(stem.size(), kMaxEntryName - suffix.size() - ext.size());
  while (keep > 0 && keep < stem.size() && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80)
    --keep;
  return fmt::format("{}{}{}", stem.substr(0, keep), suffix, ext);
}

}  // namespace quillmere
