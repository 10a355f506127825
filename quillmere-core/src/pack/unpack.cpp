// Writing a received pack's files to disk without ever leaving the destination folder.
//
// The walk holds a descriptor for each folder it has checked and creates the next step relative
// to it (openat, mkdirat, O_NOFOLLOW, O_EXCL), so a folder swapped for a symbolic link after it
// was checked still cannot redirect a write.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <utility>

#include "disk.hpp"
#include "quillmere/pack.hpp"
#include "quillmere/pathsafe.hpp"
#include "quillmere/text.hpp"

namespace quillmere {

namespace fs = std::filesystem;

namespace {

using pack_disk::Fd;
using pack_disk::path_text;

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

// Writes one entry whose (sanitised) path is `clean`, walking from the destination folder.
Status write_entry(int root, const fs::path& dest, const std::string& clean, ByteView bytes) {
  const auto parts = split(clean);
  Fd current;  // the folder reached so far, when it is not the destination itself
  fs::path target = dest;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const int dir = current.get() >= 0 ? current.get() : root;
    const char* part = parts[i].c_str();
    const fs::path parent = target;
    target /= parts[i];
    const bool last = i + 1 == parts.size();
    struct stat st {};
    if (::fstatat(dir, part, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) return fail(err::SymlinkEscape{path_text(target)});
      if (last) return fail(err::HostilePath{"refusing to overwrite " + path_text(target)});
      if (!S_ISDIR(st.st_mode)) return fail(err::HostilePath{path_text(target)});
    } else if (!last) {
      if (::mkdirat(dir, part, 0777) != 0) return fail(io_error_errno(errno, path_text(target)));
      if (::fstatat(dir, part, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(io_error_errno(errno, path_text(target)));
      if (S_ISLNK(st.st_mode)) return fail(err::SymlinkEscape{path_text(target)});
    } else {
      if (i > 0) {
        if (::lstat(parent.c_str(), &st) != 0)
          return fail(io_error_errno(errno, path_text(parent)));
        if (S_ISLNK(st.st_mode)) return fail(err::SymlinkEscape{path_text(parent)});
      }
      Fd file(::openat(dir, part, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
      if (file.get() < 0) return fail(io_error_errno(errno, path_text(target)));
      if (auto ok = write_all(file.get(), bytes, target); !ok) return ok;
      if (::close(file.release()) != 0) return fail(io_error_errno(errno, path_text(target)));
      return {};
    }
    Fd next(::openat(dir, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) {
      if (errno == ELOOP) return fail(err::SymlinkEscape{path_text(target)});
      return fail(io_error_errno(errno, path_text(target)));
    }
    current = std::move(next);
  }
  return {};
}

}  // namespace

Result<Manifest> unpack_to(ByteView bytes, const fs::path& dest) try {
  auto decoded = decode_pack(bytes);
  if (!decoded) return fail(decoded.error());
  const Bytes& payload = decoded->payload;

  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return fail(io_error(ec, path_text(dest)));
  struct stat st {};
  if (::lstat(dest.c_str(), &st) != 0) return fail(io_error_errno(errno, path_text(dest)));
  if (S_ISLNK(st.st_mode)) return fail(err::SymlinkEscape{path_text(dest)});
  if (decoded->manifest.entries.empty()) return std::move(decoded->manifest);

  Fd root(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root.get() < 0) return fail(io_error_errno(errno, path_text(dest)));
  for (const PackEntry& e : decoded->manifest.entries) {
    auto clean = sanitize_relative_path(e.path);
    if (!clean) return fail(clean.error());
    if (e.size > UINT64_MAX - e.offset) return invalid_pack("entry overflow");
    if (e.size + e.offset > payload.size()) return invalid_pack("entry exceeds payload");
    const ByteView bytes = ByteView(payload).subspan(e.offset, e.size);
    if (auto ok = write_entry(root.get(), dest, *clean, bytes); !ok) return fail(ok.error());
  }
  return std::move(decoded->manifest);
} catch (const std::bad_alloc&) {
  return fail(io_error_errno(ENOMEM));
}

}  // namespace quillmere
