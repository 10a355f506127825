/*
 * Cleans the names the page sends and writes each upload into the destination folder. Each upload
 * first goes to a hidden temporary file with a random name, created exclusively. commit flushes it
 * and moves it to the wanted name, or a numbered form of it, without replacing anything already
 * there. UploadFolder owns the directory descriptor; UploadFile only copies it, so the folder must
 * outlive its files. A file destroyed before commit is closed and its temporary name removed.
 */
#include "quillmere/browser/upload_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "../pack/writer.hpp"
#include "quillmere/filename.hpp"
#include "quillmere/hash.hpp"
#include "quillmere/pack_file.hpp"
#include "quillmere/pathsafe.hpp"
#include "quillmere/random.hpp"
#include "quillmere/text.hpp"

namespace quillmere::browser {

namespace fs = std::filesystem;

namespace {

// Moves `from` to `to` in the folder only if nothing is at `to`.
int rename_no_replace(int dir, const char* from, const char* to) {
#if defined(__linux__)
  if (::renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) return 0;
  // These errors mean the kernel or file system lacks the flag. Any other error, EEXIST included,
  // is returned as it is.
  if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
  // File systems without an exclusive rename: a hard link fails when the name is taken.
  if (::linkat(dir, from, dir, to, 0) != 0) return -1;
  ::unlinkat(dir, from, 0);
  return 0;
}

}  // namespace

// Keeps only the part after the last slash or backslash and turns control bytes and ':' into '_'.
// For example "C:\docs\a:b.txt" becomes "a_b.txt". Names that end up empty, "." or ".." fall back
// to "upload".
std::string upload_file_name(std::string_view raw) {
  const std::size_t cut = raw.find_last_of("/\\");
  if (cut != std::string_view::npos) raw.remove_prefix(cut + 1);
  std::string name = lossy_utf8(raw);
  std::string clean;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    clean += (u < 0x20 || u == 0x7f || c == ':') ? '_' : c;
  }
  std::size_t end = clean.size();
  // When cutting to 255 bytes, it steps back while the byte at the cut is a UTF-8 continuation
  // byte, so no character is split.
  if (end > 255) {
    end = 255;
    while (end > 0 && (static_cast<unsigned char>(clean[end]) & 0xC0) == 0x80) --end;
  }
  clean.resize(end);
  if (clean.empty() || clean == "." || clean == ".." || !sanitize_relative_path(clean))
    return "upload";
  return clean;
}

Result<UploadFolder> UploadFolder::open(const fs::path& dest) {
  auto root = pack_disk::open_destination(dest);
  if (!root) return fail(root.error());
  return UploadFolder(root->release(), dest);
}

UploadFolder::UploadFolder(UploadFolder&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)) {}

UploadFolder::~UploadFolder() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::uint64_t> UploadFolder::free_room() const {
  return quillmere::free_room(fd_);
}

Result<UploadFile> UploadFile::create(const UploadFolder& folder) {
  // Only a name collision (EEXIST) leads to a new random name, at most 16 times. Any other error
  // ends at once.
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::uint8_t r[8];
    if (!os_random(r)) return fail(err::Seal{"no randomness"});
    std::string temp = ".quillmere-upload-" + to_hex(ByteView(r, sizeof r)) + ".part";
    const int fd = ::openat(folder.fd(), temp.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) return UploadFile(folder.fd(), fd, std::move(temp), folder.path());
    if (errno != EEXIST)
      return fail(io_error_errno(errno, lossy_utf8((folder.path() / temp).native())));
  }
  return fail(io_error_errno(EEXIST, lossy_utf8(folder.path().native())));
}

UploadFile::UploadFile(UploadFile&& o) noexcept
    : dir_(o.dir_),
      fd_(std::exchange(o.fd_, -1)),
      temp_(std::move(o.temp_)),
      shown_(std::move(o.shown_)) {
  // Clearing the moved-from name keeps its destructor from unlinking the file this object now
  // owns.
  o.temp_.clear();
}

UploadFile::~UploadFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlinkat(dir_, temp_.c_str(), 0);
}

Status UploadFile::write(ByteView bytes) {
  return pack_disk::write_all(fd_, bytes, shown_ / temp_);
}

Result<std::string> UploadFile::commit(const std::string& name) {
  // The data reaches the disk before the file gets its visible name.
  if (::fsync(fd_) != 0 || ::close(std::exchange(fd_, -1)) != 0)
    return fail(io_error_errno(errno, lossy_utf8((shown_ / temp_).native())));
  // The first try uses the name as given; later tries use numbered_name forms, up to 99999.
  for (unsigned n = 1; n < 100000; ++n) {
    const std::string want = n == 1 ? name : numbered_name(name, n, false);
    if (rename_no_replace(dir_, temp_.c_str(), want.c_str()) == 0) {
      temp_.clear();
      ::fsync(dir_);
      return want;
    }
    if (errno != EEXIST) return fail(io_error_errno(errno, lossy_utf8((shown_ / want).native())));
  }
  return fail(io_error_errno(EEXIST, lossy_utf8((shown_ / name).native())));
}

}  // namespace quillmere::browser
