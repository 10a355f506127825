// Serving a pack that stays on disk: its head from memory, its payload from the small files'
// bytes kept while hashing or read from the files at their offsets, each file checked against
// what was hashed when it is opened.

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "disk.hpp"
#include "quillmere/pack_stream.hpp"

namespace quillmere {

namespace {

Error changed(const std::string& shown) {
  return err::Fast{fmt::format(
      "{} changed after it was read for sending (it is not as it was hashed); start the send "
      "again",
      shown)};
}

}  // namespace

struct DiskPack::OpenFile {
  std::size_t index = 0;
  pack_disk::Fd fd;
};

// The bounds test is written as out.size() > size - offset so that offset + out.size() cannot
// overflow: with a 10-byte pack, offset 8 and a 3-byte read fail because 3 > 2, while offset 10
// with an empty read succeeds.
Status MemoryPackSource::read(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (offset > pack_.size() || out.size() > pack_.size() - offset)
    return fail(err::Fast{"read past the end of the pack"});
  if (!out.empty()) std::memcpy(out.data(), pack_.data() + offset, out.size());
  return {};
}

DiskPack::DiskPack(Bytes head, std::uint64_t payload_len, std::filesystem::path folder,
                   std::vector<File> files, Digest digest, KeptBlocks kept)
    : head_(std::move(head)),
      folder_(std::move(folder)),
      files_(std::move(files)),
      kept_(std::move(kept)),
      digest_(digest),
      size_(head_.size() + payload_len) {}
DiskPack::DiskPack(DiskPack&&) noexcept = default;
DiskPack& DiskPack::operator=(DiskPack&&) noexcept = default;
DiskPack::~DiskPack() = default;

// Callers keep at + out.size() within the file's size, because read clamps each piece to f.size -
// at. Kept bytes are copied from memory and never touch the disk.
Status DiskPack::read_file(std::size_t index, std::uint64_t at, std::span<std::uint8_t> out) {
  const File& f = files_[index];
  if (f.kept) {
    std::memcpy(out.data(), f.kept + at, out.size());
    return {};
  }
  const auto shown = [&] {
    return pack_disk::path_text(folder_.empty() ? std::filesystem::path(f.on_disk)
                                                : folder_ / f.on_disk);
  };
  // Only one file stays open, in open_, so consecutive pieces from the same file reuse its
  // descriptor. Before a newly opened file is used, it must still be a regular file with the size
  // and modification time recorded when it was hashed.
  if (!open_ || open_->index != index) {
    open_.reset();
    const std::filesystem::path source =
        folder_.empty() ? std::filesystem::path(f.on_disk) : folder_ / f.on_disk;
    pack_disk::Fd fd{::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    if (fd.get() < 0) {
      // A file that is gone, or that is now a symbolic link (O_NOFOLLOW gives ELOOP), counts as
      // changed rather than as an I/O failure.
      if (errno == ENOENT || errno == ELOOP) return fail(changed(shown()));
      return fail(io_error_errno(errno, shown()));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(io_error_errno(errno, shown()));
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != f.size ||
        st.st_mtim.tv_sec != f.mtime.tv_sec || st.st_mtim.tv_nsec != f.mtime.tv_nsec)
      return fail(changed(shown()));
    open_ = std::make_unique<OpenFile>(OpenFile{index, std::move(fd)});
  }
  std::size_t got = 0;
  // pread may return fewer bytes than asked, so it loops until the span is full and retries after
  // EINTR.
  while (got < out.size()) {
    const ssize_t n =
        ::pread(open_->fd.get(), out.data() + got, out.size() - got, static_cast<off_t>(at + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(io_error_errno(errno, shown()));
    if (n == 0) return fail(changed(shown()));  // shrunk since it was checked
    got += static_cast<std::size_t>(n);
  }
  return {};
}

// The head is served from memory first, then the rest of the span comes from the files in order,
// each file's offset being in the same positions as offset.
Status DiskPack::read(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (offset > size_ || out.size() > size_ - offset)
    return fail(err::Fast{"read past the end of the pack"});
  std::size_t done = 0;
  if (offset < head_.size()) {
    done = static_cast<std::size_t>(std::min<std::uint64_t>(head_.size() - offset, out.size()));
    std::memcpy(out.data(), head_.data() + offset, done);
  }
  // The first file holding the byte at offset + done (empty files hold none).
  auto it = std::upper_bound(files_.begin(), files_.end(), offset + done,
                             [](std::uint64_t at, const File& f) { return at < f.offset; });
  // upper_bound finds the first file starting after the position, and the one before it is the
  // candidate. With files at 0, 100 and 100 (the middle one empty), position 100 gives index 2.
  std::size_t index = it == files_.begin() ? 0 : static_cast<std::size_t>(it - files_.begin()) - 1;
  while (done < out.size()) {
    // This skips every file that ends at or before the position, which includes empty files.
    while (index < files_.size() && offset + done >= files_[index].offset + files_[index].size)
      ++index;
    if (index == files_.size()) return fail(err::Fast{"read past the end of the pack"});
    const File& f = files_[index];
    const std::uint64_t at = offset + done - f.offset;
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(f.size - at, out.size() - done));
    if (auto st = read_file(index, at, out.subspan(done, n)); !st) return st;
    done += n;
  }
  return {};
}

}  // namespace quillmere
