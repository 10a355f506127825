// Whole inputs and outputs of the commands: files, or the standard streams for "-".

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "cli.hpp"

namespace quillmere::cli {

namespace {

constexpr std::size_t kStep = std::size_t{1} << 20;

ssize_t read_some(int fd, std::uint8_t* to, std::size_t n) {
  for (;;) {
    const ssize_t r = ::read(fd, to, n);
    if (r >= 0 || errno != EINTR) return r;
  }
}

bool starts_with_one_of(ByteView head, const std::vector<std::string_view>& magics) {
  return std::any_of(magics.begin(), magics.end(), [&](std::string_view m) {
    return head.size() >= m.size() && std::memcmp(head.data(), m.data(), m.size()) == 0;
  });
}

}  // namespace

Result<Bytes> read_input(std::string_view path, const InputRule& rule) {
  const bool standard = path == "-";
  const std::string name = standard ? std::string("standard input") : std::string(path);
  int fd = 0;
  if (!standard) {
    fd = ::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(io_error_errno(errno, name));
  }
  struct Closer {
    int fd;
    ~Closer() {
      if (fd > 0) ::close(fd);
    }
  } closer{fd};

  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(io_error_errno(errno, name));
  if (S_ISDIR(st.st_mode)) return fail(io_error_errno(EISDIR, name));
  if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode))
    return fail(err::Io{name + ": not a regular file"});
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (S_ISREG(st.st_mode) && size > rule.cap) return fail(err::PayloadTooLarge{size, rule.cap});

  Bytes out;
  try {
    // A regular file's size is known (it may still change); a pipe grows the buffer as it goes.
    if (S_ISREG(st.st_mode)) out.reserve(static_cast<std::size_t>(size));
    for (;;) {
      // The first bytes alone tell whether the rest is worth reading.
      // Straight into the buffer while it has room; past that (a pipe, or a file that grew, or
      // the end of a file) through a small buffer, so that finding the end costs no new room.
      const bool judging = !rule.magics.empty() && out.size() < 4;
      const std::size_t at = out.size(), room = out.capacity() - at;
      std::uint8_t small[65536];
      const std::size_t want = judging ? 4 - at : room > 0 ? std::min(room, kStep) : sizeof small;
      std::uint8_t* to = small;
      if (room >= want) {
        out.resize(at + want);
        to = out.data() + at;
      }
      const ssize_t n = read_some(fd, to, want);
      if (n < 0) return fail(io_error_errno(errno, name));
      if (to == small)
        out.insert(out.end(), small, small + n);
      else
        out.resize(at + static_cast<std::size_t>(n));
      if (n == 0) break;
      if (out.size() > rule.cap) return fail(err::PayloadTooLarge{out.size(), rule.cap});
      if (!rule.magics.empty() && out.size() >= 4 && !starts_with_one_of(out, rule.magics)) break;
    }
  } catch (const std::bad_alloc&) {
    return fail(err::Io{name + ": not enough memory to read it"});
  }
  return out;
}

namespace {

// What may stand at an output path without being replaced by writing there: a device such as
// /dev/null, a pipe or a socket takes the bytes and keeps no earlier content.
bool replaces_nothing(const struct stat& st) {
  return S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

Error already_exists(std::string_view path) {
  return err::Io{std::string(path) + " already exists; add --force to replace it"};
}

Status write_all(int fd, ByteView bytes, std::string_view name) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(io_error_errno(errno, name));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

Status check_output_free(std::string_view path, Replace replace) {
  if (path == "-" || replace == Replace::Yes) return {};
  struct stat st {};
  // Nothing there, or nothing that can be looked at: writing says why.
  if (::lstat(std::string(path).c_str(), &st) != 0) return {};
  // A link is judged by what it leads to: a link to /dev/null replaces nothing either, while
  // one to a file (or to nothing yet) would have that file written.
  struct stat target {};
  if (S_ISLNK(st.st_mode) && ::stat(std::string(path).c_str(), &target) == 0) st = target;
  if (replaces_nothing(st) || S_ISDIR(st.st_mode)) return {};  // a folder fails on writing
  return fail(already_exists(path));
}

Status write_output(std::string_view path, ByteView bytes, Replace replace) {
  if (path == "-") {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
        std::fflush(stdout) != 0)
      return fail(io_error_errno(errno, "standard output"));
    return {};
  }
  const std::string name(path);
  // Created exclusively unless replacing is allowed, so a file that appeared after the check is
  // not overwritten either; only what this call created is removed when writing fails.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (replace == Replace::Yes ? O_TRUNC : O_EXCL);
  int fd = ::open(name.c_str(), flags, 0666);
  bool created = fd >= 0 && replace == Replace::No;
  if (fd < 0 && errno == EEXIST) {
    if (auto free = check_output_free(path, replace); !free) return free;
    fd = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
    created = false;
  }
  if (fd < 0) return fail(io_error_errno(errno, path));
  auto written = write_all(fd, bytes, path);
  if (::close(fd) != 0 && written) written = fail(io_error_errno(errno, path));
  if (!written && created) ::unlink(name.c_str());
  return written;
}

}  // namespace quillmere::cli
