// A partial file: reopened only when it is this receiver's own, hashed, written, flushed.

#include "partial_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "quillmere/text.hpp"

namespace quillmere::fast {

namespace fs = std::filesystem;
using stage_paths::Fd;

namespace {

// Paths are kept as native bytes; lossy_utf8 turns any bytes that are not valid UTF-8 into text an
// error message can carry.
std::string shown(const fs::path& p) {
  return lossy_utf8(p.native());
}

}  // namespace

Result<std::unique_ptr<PartialFile>> PartialFile::open(const fs::path& dir, const Offered& offer,
                                                       const RoomProbe& room, bool keep_held) {
  std::unique_ptr<PartialFile> p(new PartialFile());
  // An empty dir is opened as "."; path_ then holds the bare name, which resolves against the same
  // working directory.
  const fs::path folder = dir.empty() ? fs::path(".") : dir;
  const std::string name = partial_file_name(offer.digest);
  p->path_ = dir / name;
  // The file is named relative to this one directory descriptor, so the ownership check and the
  // creation act on the same directory.
  const Fd dfd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.get() < 0) return fail(io_error_errno(errno, shown(folder)));
  auto own = stage_paths::open_own(dfd.get(), name, O_RDWR, shown(p->path_));
  if (!own) return fail(own.error());
  bool made = false;
  // A negative descriptor without an error means nothing is left to reopen under the name. O_EXCL
  // and O_NOFOLLOW make creation fail if a file or link appears there in between, rather than
  // reusing or following it.
  if (own->get() < 0) {
    Fd fresh(::openat(dfd.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0666));
    if (fresh.get() < 0) return fail(io_error_errno(errno, shown(p->path_)));
    *own = std::move(fresh);
    made = true;
  }
  p->fd_ = std::move(*own);
  struct stat st {};
  if (::fstat(p->fd_.get(), &st) != 0) return fail(io_error_errno(errno, shown(p->path_)));
  p->held_ = static_cast<std::uint64_t>(st.st_size);
  // Longer than the offer: not this offer's bytes.
  if (p->held_ > offer.size || !keep_held) {
    if (auto ok = p->restart(); !ok) return fail(ok.error());
  }
  // Touched, so that a partial file in use is never taken for a stale one.
  (void)::futimens(p->fd_.get(), nullptr);
  Bytes buf(kPackFileStep);
  // The kept bytes are hashed again so the hasher carries on over the whole pack; a read
  // interrupted by EINTR retries the same offset.
  for (std::uint64_t at = 0; at < p->held_;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), p->held_ - at));
    const ssize_t n = ::pread(p->fd_.get(), buf.data(), want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(io_error_errno(errno, shown(p->path_)));
    if (n == 0) break;  // shrank meanwhile: the digest check catches whatever else happened
    p->hasher_.update(ByteView(buf.data(), static_cast<std::size_t>(n)));
    at += static_cast<std::uint64_t>(n);
  }
  p->from_disk_ = p->held_ > 0;
  // Room is asked only for what is missing: an offer of 100 MiB with 40 MiB held needs 60 MiB. The
  // restart above keeps held_ at or below offer.size, so this cannot wrap.
  if (auto ok = check_room(dfd.get(), folder, offer.size - p->held_, room); !ok) {
    // An empty file this call made is not left behind.
    if (made) p->remove();
    return fail(ok.error());
  }
  return p;
}

// The hasher takes bytes in call order, not by offset, so digest() matches the pack only when each
// call continues at held().
Status PartialFile::write(std::uint64_t at, ByteView data) {
  hasher_.update(data);
  while (!data.empty()) {
    const ssize_t n = ::pwrite(fd_.get(), data.data(), data.size(), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write would loop forever, so it is reported as EIO.
    if (n <= 0) return fail(io_error_errno(n < 0 ? errno : EIO, shown(path_)));
    data = data.subspan(static_cast<std::size_t>(n));
    at += static_cast<std::uint64_t>(n);
  }
  held_ = at;
  return {};
}

Status PartialFile::restart() {
  held_ = 0;
  hasher_ = Blake3();
  from_disk_ = false;
  // The counters are reset first, so they read empty even when ftruncate fails.
  if (::ftruncate(fd_.get(), 0) != 0) return fail(io_error_errno(errno, shown(path_)));
  return {};
}

Status PartialFile::flush() {
  if (::fsync(fd_.get()) != 0) return fail(io_error_errno(errno, shown(path_)));
  return {};
}

void PartialFile::remove() {
  // The descriptor is closed before the name is unlinked; unlink's result is not checked.
  fd_ = Fd();
  ::unlink(path_.c_str());
}

}  // namespace quillmere::fast
