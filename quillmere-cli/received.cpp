// Where a received pack is kept before the sender is told it arrived: a file on disk, flushed,
// so that nothing confirmed can be lost afterwards.

#include "received.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "quillmere/bytes.hpp"
#include "quillmere/filename.hpp"
#include "quillmere/rename.hpp"
#include "quillmere/text.hpp"

namespace quillmere::cli {

namespace fs = std::filesystem;

namespace {

std::string shown(const fs::path& p) {
  // Only lossy_utf8 is applied here. The result is not passed through printable.
  return lossy_utf8(p.native());
}

fs::path folder_of(const fs::path& p) {
  // A bare name such as "p.qmpk" has no parent and resolves to ".".
  return p.has_parent_path() ? p.parent_path() : fs::path(".");
}

// The folder's own entry, flushed, so that a new name in it survives a crash too.
void sync_folder(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

Result<fs::path> keep_received_file(const fs::path& partial, const std::string& name) {
  const fs::path dir = folder_of(partial);
  std::string free = name;
  // Tries name first, then numbered_name(name, 2), then 3, and so on, until a non-replacing rename
  // succeeds. Any error other than EEXIST ends the loop.
  for (unsigned n = 2;; ++n) {
    const fs::path path = dir / free;
    const int e = rename_noreplace(AT_FDCWD, partial.c_str(), AT_FDCWD, path.c_str());
    if (e == 0) {
      // The folder is flushed after the rename so the new name survives a crash.
      sync_folder(dir);
      return path;
    }
    if (e != EEXIST) return fail(io_error_errno(e, shown(path)));
    free = numbered_name(name, n, false);
  }
}

Error taken(const fs::path& target) {
  return err::Io{shown(target) + ": File exists (add --force to replace it)"};
}

Result<fs::path> check_output_place(std::string_view out, bool force) {
  // "-" writes to standard output, so only the working folder is needed and nothing is checked.
  if (out == "-") return fs::path(".");
  const fs::path target{std::string(out)};
  struct stat st {};
  // stat follows links, so a symlink to a folder is also refused with EISDIR.
  if (::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return fail(io_error_errno(EISDIR, shown(target)));
  // lstat makes even a dangling symlink count as taken.
  if (!force && ::lstat(target.c_str(), &st) == 0) return fail(taken(target));
  const fs::path dir = folder_of(target);
  // The folder needs write and search permission. A missing folder fails here with ENOENT, before
  // any fetch.
  if (::access(dir.c_str(), W_OK | X_OK) != 0) return fail(io_error_errno(errno, shown(target)));
  return dir;
}

Result<fs::path> store_output(const fs::path& partial, std::string_view out, bool force) {
  if (out != "-") {
    const fs::path target{std::string(out)};
    // Without --force a file that appeared meanwhile is not replaced either.
    const int e = force ? (::rename(partial.c_str(), target.c_str()) == 0 ? 0 : errno)
                        : rename_noreplace(AT_FDCWD, partial.c_str(), AT_FDCWD, target.c_str());
    if (e == EEXIST) return fail(taken(target));
    if (e != 0) return fail(io_error_errno(e, shown(target)));
    sync_folder(folder_of(target));
    return target;
  }
  // For "-" the file is copied to standard output in 1 MiB pieces, and the partial file is left
  // for the caller.
  const int fd = ::open(partial.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(io_error_errno(errno, shown(partial)));
  Bytes buf(std::size_t{1} << 20);
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return fail(io_error_errno(e, shown(partial)));
    }
    if (n == 0) break;
    if (std::fwrite(buf.data(), 1, static_cast<std::size_t>(n), stdout) !=
        static_cast<std::size_t>(n)) {
      ::close(fd);
      return fail(io_error_errno(errno, "standard output"));
    }
  }
  ::close(fd);
  // fflush brings out write errors that stdio has still buffered.
  if (std::fflush(stdout) != 0) return fail(io_error_errno(errno, "standard output"));
  return partial;
}

}  // namespace quillmere::cli
