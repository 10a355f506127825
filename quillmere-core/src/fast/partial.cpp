// Names of partial files, and the removal of those (and of staging folders) whose offer never
// came back.

#include <system_error>

#include "quillmere/fast/fetch_file.hpp"
#include "quillmere/stage.hpp"

namespace quillmere::fast {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = ".quillmere-";
constexpr std::string_view kSuffix = ".partial";

bool is_partial_name(const std::string& name) {
  if (name.size() != kPrefix.size() + 16 + kSuffix.size()) return false;
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return false;
  for (std::size_t i = kPrefix.size(); i < kPrefix.size() + 16; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::string partial_file_name(const Digest& digest) {
  return std::string(kPrefix) + to_hex(ByteView(digest).first(8)) + std::string(kSuffix);
}

std::size_t remove_stale_partials(const fs::path& dir, fs::file_time_type now) {
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_partial_name(it->path().filename().string())) continue;
    std::error_code e;
    // A link or a folder of that name is not ours: only regular files go.
    if (!it->is_regular_file(e) || it->is_symlink(e)) continue;
    const auto written = it->last_write_time(e);
    if (e || now - written < kPartialLifetime) continue;
    if (fs::remove(it->path(), e)) ++removed;
  }
  return removed + remove_stale_stages(dir, now);
}

}  // namespace quillmere::fast
