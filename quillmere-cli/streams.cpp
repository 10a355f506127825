// Inputs and outputs too large to hold: an input read a piece at a time within its cap, an
// output written beside its place and put there only when complete, and scratch files.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "cli.hpp"

namespace quillmere::cli {

namespace fs = std::filesystem;

namespace {

Status write_fd(int fd, ByteView bytes, std::string_view name) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(io_error_errno(n < 0 ? errno : EIO, name));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

// The folder a file of this path is made in.
fs::path folder_of(const fs::path& path) {
  return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

}  // namespace

Result<Input> Input::open(std::string_view path, std::uint64_t cap) {
  Input in;
  in.cap_ = cap;
  const bool standard = path == "-";
  in.name_ = standard ? std::string("standard input") : std::string(path);
  if (!standard) {
    in.fd_ = ::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (in.fd_ < 0) return fail(io_error_errno(errno, in.name_));
    in.owned_ = true;
  }
  struct stat st {};
  if (::fstat(in.fd_, &st) != 0) return fail(io_error_errno(errno, in.name_));
  if (S_ISDIR(st.st_mode)) return fail(io_error_errno(EISDIR, in.name_));
  if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode))
    return fail(err::Io{in.name_ + ": not a regular file"});
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (S_ISREG(st.st_mode) && size > cap) return fail(err::PayloadTooLarge{size, cap});
  return in;
}

Input::Input(Input&& o) noexcept
    : fd_(std::exchange(o.fd_, 0)),
      owned_(std::exchange(o.owned_, false)),
      name_(std::move(o.name_)),
      cap_(o.cap_),
      read_(o.read_) {}

Input::~Input() {
  if (owned_) ::close(fd_);
}

Result<std::size_t> Input::read(std::span<std::uint8_t> to) {
  for (;;) {
    const ssize_t n = ::read(fd_, to.data(), to.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(io_error_errno(errno, name_));
    read_ += static_cast<std::uint64_t>(n);
    // A pipe, or a file that grew, is read no further than the cap.
    if (read_ > cap_) return fail(err::PayloadTooLarge{read_, cap_});
    return static_cast<std::size_t>(n);
  }
}

Result<Output> Output::create(std::string_view path, Replace replace) {
  Output out;
  out.path_ = std::string(path);
  out.replace_ = replace;
  if (path == "-") return out;
  // A device or a pipe is written where it is: renaming a file over it would replace it.
  struct stat st {};
  if (::stat(out.path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    out.fd_ = ::open(out.path_.c_str(), O_WRONLY | O_CLOEXEC);
    if (out.fd_ < 0) return fail(io_error_errno(errno, out.path_));
    out.owned_ = true;
    return out;
  }
  const fs::path target(out.path_);
  const std::string name = target.filename().string();
  std::string temp = (folder_of(target) / ("." + name + ".quillmere-XXXXXX")).string();
  out.fd_ = ::mkostemp(temp.data(), O_CLOEXEC);
  if (out.fd_ < 0) return fail(io_error_errno(errno, out.path_));
  out.temp_ = std::move(temp);
  return out;
}

Output::Output(Output&& o) noexcept
    : path_(std::move(o.path_)),
      temp_(std::exchange(o.temp_, {})),
      fd_(std::exchange(o.fd_, 1)),
      owned_(std::exchange(o.owned_, false)),
      replace_(o.replace_) {}

Output::~Output() {
  if (owned_) ::close(fd_);
  if (temp_.empty()) return;
  ::close(fd_);
  ::unlink(temp_.c_str());
}

Status Output::write(ByteView bytes) {
  return write_fd(fd_, bytes, temp_.empty() && !owned_ ? "standard output" : path_);
}

namespace {

// Puts `temp` at `path`; without Replace::Yes never over a file that is there (a file system
// without renameat2's RENAME_NOREPLACE gets link and unlink, which refuse the same way).
int put_in_place(const std::string& temp, const std::string& path, Replace replace) {
  if (replace == Replace::Yes) return ::rename(temp.c_str(), path.c_str());
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (::link(temp.c_str(), path.c_str()) != 0) return -1;
  ::unlink(temp.c_str());
  return 0;
}

}  // namespace

Status Output::commit() {
  if (owned_) {
    owned_ = false;
    if (::close(std::exchange(fd_, -1)) != 0) return fail(io_error_errno(errno, path_));
    return {};
  }
  if (temp_.empty()) return {};
  // The mode a file made for the user gets anyway: 0666 less the umask.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd_, 0666 & ~mask) != 0 || ::close(std::exchange(fd_, -1)) != 0 ||
      put_in_place(temp_, path_, replace_) != 0) {
    const int e = errno;
    ::unlink(temp_.c_str());
    temp_.clear();
    if (e == EEXIST && replace_ == Replace::No) {
      if (auto free = check_output_free(path_, Replace::No); !free) return free;
    }
    return fail(io_error_errno(e, path_));
  }
  temp_.clear();
  return {};
}

Result<Scratch> Scratch::create(std::string_view near) {
  fs::path folder = near == "-" ? fs::path() : folder_of(fs::path(std::string(near)));
  if (folder.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    folder = tmp && *tmp ? fs::path(tmp) : fs::path("/tmp");
  }
  Scratch s;
  // Never seen by name where the file system allows it; else made and unlinked at once.
  s.fd_ = ::open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
  if (s.fd_ >= 0) return s;
  std::string temp = (folder / ".quillmere-scratch-XXXXXX").string();
  s.fd_ = ::mkostemp(temp.data(), O_CLOEXEC);
  if (s.fd_ < 0) return fail(io_error_errno(errno, folder.string()));
  ::unlink(temp.c_str());
  return s;
}

Scratch::Scratch(Scratch&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}

Scratch::~Scratch() {
  if (fd_ >= 0) ::close(fd_);
}

Status Scratch::write(ByteView bytes) {
  return write_fd(fd_, bytes, "scratch file");
}

Status Scratch::replay(const std::function<Status(ByteView)>& to) {
  Bytes buf(std::size_t{1} << 20);
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd_, buf.data(), buf.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(io_error_errno(errno, "scratch file"));
    if (n == 0) return {};
    if (auto ok = to(ByteView(buf.data(), static_cast<std::size_t>(n))); !ok) return ok;
    at += n;
  }
}

}  // namespace quillmere::cli
