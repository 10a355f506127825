// Where a received pack is kept before the sender is told it arrived: a file on disk, flushed,
// so that nothing confirmed can be lost afterwards.

#include "received.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "quillmere/filename.hpp"
#include "quillmere/text.hpp"

namespace quillmere::cli {

namespace fs = std::filesystem;

namespace {

std::string shown(const fs::path& p) {
  return lossy_utf8(p.native());
}

// Writes everything, flushes it to the disk and closes the descriptor.
Status write_and_sync(int fd, ByteView bytes, const fs::path& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), std::min<std::size_t>(bytes.size(), 1u << 30));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int e = n < 0 ? errno : EIO;
      ::close(fd);
      return fail(io_error_errno(e, shown(path)));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0) {
    const int e = errno;
    ::close(fd);
    return fail(io_error_errno(e, shown(path)));
  }
  if (::close(fd) != 0) return fail(io_error_errno(errno, shown(path)));
  return {};
}

// The folder's own entry, flushed, so that a new name in it survives a crash too.
void sync_folder(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

mode_t file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

Result<fs::path> keep_pack_file(const fs::path& dir, const std::string& name, ByteView bytes) {
  std::string free = name;
  for (unsigned n = 2;; ++n) {
    const fs::path path = dir / free;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      if (auto ok = write_and_sync(fd, bytes, path); !ok) {
        ::unlink(path.c_str());
        return fail(ok.error());
      }
      sync_folder(dir);
      return path;
    }
    if (errno != EEXIST) return fail(io_error_errno(errno, shown(path)));
    free = numbered_name(name, n, false);
  }
}

Result<PackOutput> PackOutput::open(std::string_view path) {
  PackOutput out;
  out.target_ = std::string(path);
  if (path == "-") return out;
  const fs::path target(out.target_);
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return fail(io_error_errno(EISDIR, shown(target)));
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string pattern = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return fail(io_error_errno(errno, shown(target)));
  out.partial_ = pattern;
  out.fd_ = fd;
  ::fchmod(fd, file_mode());
  return out;
}

PackOutput::PackOutput(PackOutput&& o) noexcept
    : target_(std::move(o.target_)), partial_(std::move(o.partial_)), fd_(o.fd_) {
  o.fd_ = -1;
  o.partial_.clear();
}

PackOutput::~PackOutput() {
  if (fd_ >= 0) ::close(fd_);
  if (!partial_.empty()) ::unlink(partial_.c_str());
}

Status PackOutput::store(ByteView bytes) {
  if (target_ == "-") {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
        std::fflush(stdout) != 0)
      return fail(io_error_errno(errno, "standard output"));
    return {};
  }
  const int fd = std::exchange(fd_, -1);
  if (auto ok = write_and_sync(fd, bytes, partial_); !ok) return ok;
  if (::rename(partial_.c_str(), target_.c_str()) != 0)
    return fail(io_error_errno(errno, shown(target_)));
  partial_.clear();
  const fs::path target(target_);
  sync_folder(target.has_parent_path() ? target.parent_path() : fs::path("."));
  return {};
}

}  // namespace quillmere::cli
