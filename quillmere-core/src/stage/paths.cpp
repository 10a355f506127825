// A staging folder's own leftovers: opened only when they are this user's and singly linked,
// removed without following links, flushed with one call for the whole file system.

#include "paths.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quillmere::stage_paths {

std::vector<std::string> split(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find('/', start);
    parts.emplace_back(path.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

std::string join(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.empty()) out += '/';
  out += name;
  return out;
}

namespace {

bool is_ours(const struct stat& st) {
  return st.st_uid == ::geteuid();
}

Status remove_below(int dir, const std::string& name, bool files_too, std::string_view shown) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return fail(io_error_errno(errno, shown));
  }
  if (!S_ISDIR(st.st_mode)) {
    if (!files_too) return fail(err::Io{std::string(shown) + ": left in the staging folder"});
    if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT)
      return fail(io_error_errno(errno, shown));
    return {};
  }
  Fd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (sub.get() < 0) return fail(io_error_errno(errno, shown));
  DIR* listing = ::fdopendir(::dup(sub.get()));
  if (!listing) return fail(io_error_errno(errno, shown));
  std::vector<std::string> names;
  while (const dirent* d = ::readdir(listing)) {
    const std::string_view n = d->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(listing);
  for (const std::string& n : names) {
    const std::string below = std::string(shown) + "/" + n;
    if (auto ok = remove_below(sub.get(), n, files_too, below); !ok) return ok;
  }
  if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
    return fail(io_error_errno(errno, shown));
  return {};
}

}  // namespace

Result<Fd> open_own(int dir, const std::string& name, int flags, std::string_view shown) {
  // Non-blocking, so that a pipe planted under the name cannot hang the open.
  Fd fd(::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return Fd();
    if (errno != ELOOP && errno != EISDIR && errno != ENXIO && errno != EACCES)
      return fail(io_error_errno(errno, shown));
  } else {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(io_error_errno(errno, shown));
    if (S_ISREG(st.st_mode) && st.st_nlink == 1 && is_ours(st)) return fd;
    fd = Fd();
  }
  // A link, a second name of some other file, another user's file, a folder: not what this
  // receiver left, so it is never written through; it goes, and the file is made again.
  if (auto gone = remove_below(dir, name, true, shown); !gone) return fail(gone.error());
  return Fd();
}

Result<Fd> open_folder(int dir, const std::string& name, bool create, std::string_view shown) {
  if (create && ::mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST)
    return fail(io_error_errno(errno, shown));
  Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ELOOP || errno == ENOTDIR) return fail(err::SymlinkEscape{std::string(shown)});
    return fail(io_error_errno(errno, shown));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(io_error_errno(errno, shown));
  if (!is_ours(st))
    return fail(err::Io{std::string(shown) + ": belongs to another user; remove it and try again"});
  return fd;
}

Status remove_tree(int dir, const std::string& name, std::string_view shown) {
  return remove_below(dir, name, true, shown);
}

Status remove_empty_folders(int dir, const std::string& name, std::string_view shown) {
  return remove_below(dir, name, false, shown);
}

Status flush_file_system(int fd, std::string_view shown) {
  // One call instead of one per file: thousands of small files cost one flush, and the data of
  // large ones was already handed to the disk while it arrived.
  if (::syncfs(fd) != 0) return fail(io_error_errno(errno, shown));
  return {};
}

}  // namespace quillmere::stage_paths
