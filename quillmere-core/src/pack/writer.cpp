// Writing a received pack's files to disk without ever leaving the destination folder.
//
// The walk holds a descriptor for each folder it has checked and creates the next step relative
// to it (openat, mkdirat, O_NOFOLLOW, O_EXCL), so a folder swapped for a symbolic link after it
// was checked still cannot redirect a write. Nothing is replaced: a taken name gets a free
// numbered one instead.

#include "writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "quillmere/filename.hpp"

namespace quillmere::pack_disk {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> split(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find('/', start);
    parts.push_back(path.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

std::string join(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

// `dest` without trailing separators, so that a link is seen as a link however it is written.
fs::path without_trailing_slash(const fs::path& dest) {
  std::string s = dest.native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

Status write_all(int fd, ByteView data, const fs::path& target) {
  while (!data.empty()) {
    const std::size_t chunk = std::min<std::size_t>(data.size(), std::size_t{1} << 30);
    const ssize_t n = ::write(fd, data.data(), chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(io_error_errno(n < 0 ? errno : EIO, path_text(target)));
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Result<Fd> open_destination(const fs::path& dest) {
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return fail(create_directories_error(ec, path_text(dest)));
  const fs::path d = without_trailing_slash(dest);
  struct stat st {};
  if (::lstat(d.c_str(), &st) != 0) return fail(io_error_errno(errno, path_text(d)));
  if (S_ISLNK(st.st_mode)) return fail(err::SymlinkEscape{path_text(d)});
  if (!S_ISDIR(st.st_mode)) return fail(io_error_errno(ENOTDIR, path_text(d)));
  Fd root(::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root.get() < 0) return fail(io_error_errno(errno, path_text(d)));
  if (::faccessat(root.get(), ".", W_OK | X_OK, AT_EACCESS) != 0)
    return fail(io_error_errno(errno, path_text(d)));
  return root;
}

Result<std::string> Writer::make_folder(const std::string& clean) {
  std::string key, rel;
  Fd current;  // the folder reached so far, when it is not the destination itself
  for (const std::string& part : split(clean)) {
    const int dir = current.get() >= 0 ? current.get() : root_;
    key = join(key, part);
    auto known = folders_.find(key);
    if (known == folders_.end()) {
      auto placed = place_folder(dir, rel, part);
      if (!placed) return fail(placed.error());
      known = folders_.emplace(key, std::move(*placed)).first;
    }
    rel = join(rel, known->second);
    Fd next(::openat(dir, known->second.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) {
      if (errno == ELOOP) return fail(err::SymlinkEscape{shown(rel)});
      return fail(io_error_errno(errno, shown(rel)));
    }
    current = std::move(next);
  }
  return rel;
}

Result<NewFile> Writer::create(const std::string& clean, std::optional<std::uint32_t> mode) {
  const std::size_t slash = clean.rfind('/');
  // Entries come folder by folder: the folder the last file went into is still open, so the
  // next file there is one openat, not a walk from the destination.
  if (slash != std::string::npos && last_dir_.get() >= 0 &&
      std::string_view(clean).substr(0, slash) == last_key_)
    return create_file(last_dir_.get(), last_rel_, clean.substr(slash + 1), mode);
  const auto parts = split(clean);
  Fd current;  // the folder reached so far, when it is not the destination itself
  std::string key, rel;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const int dir = current.get() >= 0 ? current.get() : root_;
    key = join(key, parts[i]);
    auto known = folders_.find(key);
    if (known == folders_.end()) {
      auto placed = place_folder(dir, rel, parts[i]);
      if (!placed) return fail(placed.error());
      known = folders_.emplace(key, std::move(*placed)).first;
    }
    rel = join(rel, known->second);
    Fd next(::openat(dir, known->second.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) {
      if (errno == ELOOP) return fail(err::SymlinkEscape{shown(rel)});
      return fail(io_error_errno(errno, shown(rel)));
    }
    current = std::move(next);
  }
  auto file = create_file(current.get() >= 0 ? current.get() : root_, rel, parts.back(), mode);
  if (current.get() >= 0) {
    last_dir_ = std::move(current);
    last_key_ = std::move(key);
    last_rel_ = std::move(rel);
  }
  return file;
}

Result<std::string> Writer::write(const std::string& clean, ByteView bytes,
                                  std::optional<std::uint32_t> mode) {
  auto file = create(clean, mode);
  if (!file) return fail(file.error());
  const fs::path at = dest_ / file->path;
  if (auto ok = write_all(file->fd.get(), bytes, at); !ok) return fail(ok.error());
  if (::close(file->fd.release()) != 0) return fail(io_error_errno(errno, path_text(at)));
  return std::move(file->path);
}

std::string Writer::shown(const std::string& rel) const {
  return path_text(dest_ / rel);
}

// The first free numbered form of `want` in the folder `rel`, counting on from the last one
// handed out there.
std::string Writer::next_name(const std::string& rel, const std::string& want, bool folder) {
  unsigned& n = next_number_[rel + '\0' + want];
  if (n < 2) n = 2;
  return numbered_name(want, n++, folder);
}

// Finds or makes the folder `want` inside `dir` (at `rel`): an existing folder is used, a file
// in the way makes it take a free name, a link ends the unpacking.
Result<std::string> Writer::place_folder(int dir, const std::string& rel, const std::string& want) {
  std::string name = want;
  for (;;) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) return fail(err::SymlinkEscape{shown(join(rel, name))});
      if (S_ISDIR(st.st_mode)) return name;
      name = next_name(rel, want, true);
      continue;
    }
    if (::mkdirat(dir, name.c_str(), 0777) != 0) {
      if (errno == EEXIST) continue;  // made meanwhile: look again
      return fail(io_error_errno(errno, shown(join(rel, name))));
    }
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return fail(io_error_errno(errno, shown(join(rel, name))));
    if (S_ISLNK(st.st_mode)) return fail(err::SymlinkEscape{shown(join(rel, name))});
    return name;
  }
}

// Creates the file exclusively (never replacing anything, never through a link) under the first
// free name.
Result<NewFile> Writer::create_file(int dir, const std::string& rel, const std::string& want,
                                    std::optional<std::uint32_t> mode) {
  // Never setuid, setgid or sticky, whatever a pack says; the umask takes off what it takes off.
  const mode_t bits = mode ? static_cast<mode_t>(*mode & 0777) : 0666;
  std::string name = want;
  for (;;) {
    const std::string target = join(rel, name);
    Fd file(
        ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, bits));
    if (file.get() >= 0) return NewFile{std::move(file), target};
    if (errno != EEXIST) return fail(io_error_errno(errno, shown(target)));
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      return fail(err::SymlinkEscape{shown(target)});
    name = next_name(rel, want, false);
  }
}

}  // namespace quillmere::pack_disk
