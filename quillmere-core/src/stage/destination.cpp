// The destination of a staging folder: its name there, the checks made on the manifest alone
// before any payload is written, and the removal of staging folders nobody came back for.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <system_error>
#include <unordered_map>

#include "paths.hpp"
#include "quillmere/stage.hpp"

namespace quillmere {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = ".quillmere-";

// The path the move into place aims at for a staged path: each renamed node by the name it
// wanted.
std::string aimed_at(const StageLayout& layout, const std::string& staged) {
  std::string out, at;
  for (const std::string& part : stage_paths::split(staged)) {
    at = stage_paths::join(at, part);
    auto it = layout.wanted.find(at);
    out = stage_paths::join(out, it == layout.wanted.end() ? part : it->second);
  }
  return out;
}

std::uint64_t round_up(std::uint64_t n, std::uint64_t block) {
  return n == 0 ? 0 : (n + block - 1) / block * block;
}

}  // namespace

std::string stage_name(const Digest& pack_digest) {
  return std::string(kPrefix) + to_hex(ByteView(pack_digest).first(8));
}

bool is_stage_name(std::string_view name) {
  if (name.size() != kPrefix.size() + 16 || !name.starts_with(kPrefix)) return false;
  for (const char c : name.substr(kPrefix.size()))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::size_t remove_stale_stages(const fs::path& dir, fs::file_time_type now) {
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_stage_name(it->path().filename().string())) continue;
    std::error_code e;
    if (it->is_symlink(e) || !it->is_directory(e)) continue;
    const auto touched = fs::last_write_time(it->path(), e);
    if (e || now - touched < kStageLifetime) continue;
    // remove_all removes a link inside the folder, never what it points to.
    if (fs::remove_all(it->path(), e) > 0 && !e) ++removed;
  }
  return removed;
}

Status check_stage_destination(int dest_fd, const fs::path& dest, const StageLayout& layout,
                               std::uint64_t staged, const RoomProbe& probe) {
  // Each folder on the way is looked at once: true when the walk below it goes on (a folder
  // that is there), false when it ends (nothing there, or a file that makes the entry take a
  // free name).
  std::unordered_map<std::string, bool> seen;
  for (const StagedEntry& e : layout.entries) {
    const std::string path = aimed_at(layout, e.staged);
    const auto parts = stage_paths::split(path);
    std::string at;
    for (std::size_t k = 0; k < parts.size(); ++k) {
      at = stage_paths::join(at, parts[k]);
      auto known = seen.find(at);
      if (known == seen.end()) {
        struct stat st {};
        bool goes_on = false;
        if (::fstatat(dest_fd, at.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
          if (S_ISLNK(st.st_mode)) return fail(err::SymlinkEscape{pack_disk::path_text(dest / at)});
          goes_on = S_ISDIR(st.st_mode);
        }
        known = seen.emplace(at, goes_on).first;
      }
      if (!known->second) break;
    }
  }
  struct statvfs vfs {};
  const std::uint64_t block =
      ::fstatvfs(dest_fd, &vfs) == 0 && vfs.f_frsize > 0 ? vfs.f_frsize : 4096;
  std::uint64_t need = 0;
  for (const StagedEntry& e : layout.entries) need += round_up(e.size, block);
  need = need > staged ? need - staged : 0;
  return check_room(dest_fd, dest, need, probe);
}

}  // namespace quillmere
