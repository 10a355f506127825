// Whole inputs and outputs of the commands: files, or the standard streams for "-".

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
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

Status write_output(std::string_view path, ByteView bytes) {
  if (path == "-") {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
        std::fflush(stdout) != 0)
      return fail(io_error_errno(errno, "standard output"));
    return {};
  }
  std::ofstream out{std::string(path), std::ios::binary | std::ios::trunc};
  if (!out) return fail(io_error_errno(errno, path));
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return fail(io_error_errno(errno, path));
  return {};
}

}  // namespace quillmere::cli
