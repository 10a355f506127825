// Walking a PNG's chunks and a JPEG's markers without decoding anything: the format from the
// first bytes, and the metadata counted against its bound.

#include "quillmere/picture_check.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace quillmere {

namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

Error not_a_picture() {
  return err::Io{"not a PNG or JPEG picture"};
}

Error too_much_metadata() {
  return err::Io{"metadata of more than " + std::to_string(kMaxPictureMetadata) +
                 " bytes, which no picture of codes needs"};
}

// Reads forward through the file a block at a time, so that walking thousands of small chunks
// or the bytes of a JPEG's scans costs a read per block, not per step.
class Cursor {
 public:
  explicit Cursor(const ReadAt& read_at) : read_at_(read_at), block_(kBlock) {}

  std::uint64_t pos() const { return pos_; }
  void skip(std::uint64_t n) { pos_ = n > UINT64_MAX - pos_ ? UINT64_MAX : pos_ + n; }

  // The next byte, or none at the end of the file.
  Result<std::optional<std::uint8_t>> byte() {
    if (pos_ < start_ || pos_ >= start_ + filled_) {
      if (auto ok = fill(); !ok) return fail(ok.error());
      if (filled_ == 0) return std::optional<std::uint8_t>();
    }
    return std::optional<std::uint8_t>(block_[static_cast<std::size_t>(pos_++ - start_)]);
  }

  // Fills `out` from here on; false when the file ends first.
  Result<bool> take(std::span<std::uint8_t> out) {
    for (auto& b : out) {
      auto next = byte();
      if (!next) return fail(next.error());
      if (!*next) return false;
      b = **next;
    }
    return true;
  }

 private:
  static constexpr std::size_t kBlock = 64 * 1024;

  Status fill() {
    start_ = pos_;
    filled_ = 0;
    auto got = read_at_(pos_, block_);
    if (!got) return fail(got.error());
    filled_ = std::min(*got, block_.size());
    return {};
  }

  const ReadAt& read_at_;
  std::vector<std::uint8_t> block_;
  std::uint64_t pos_ = 0, start_ = 0, filled_ = 0;
};

std::uint32_t be32(const std::uint8_t* b) {
  return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

// Counts one piece of metadata; the error once the bound is passed.
Status count(std::uint64_t& metadata, std::uint64_t length) {
  metadata += length + kPictureSegmentCost;
  if (metadata > kMaxPictureMetadata) return fail(too_much_metadata());
  return {};
}

// Chunk by chunk up to IEND: length, type, data, CRC. Only IDAT holds the image.
Result<PictureFormat> walk_png(Cursor& in) {
  std::uint64_t metadata = 0;
  for (;;) {
    std::array<std::uint8_t, 8> head{};
    auto whole = in.take(head);
    if (!whole) return fail(whole.error());
    if (!*whole) return PictureFormat::Png;  // cut short: the decoder says so
    const std::uint32_t length = be32(head.data());
    if (std::memcmp(head.data() + 4, "IDAT", 4) != 0) {
      if (auto ok = count(metadata, length); !ok) return fail(ok.error());
    }
    if (std::memcmp(head.data() + 4, "IEND", 4) == 0) return PictureFormat::Png;
    in.skip(std::uint64_t{length} + 4);
  }
}

// Past the entropy-coded data of a scan to the next marker: 0xFF followed by anything but a
// stuffed 0x00, a fill 0xFF or a restart marker. Returns that marker's code, or none at the end.
Result<std::optional<std::uint8_t>> after_scan(Cursor& in) {
  bool after_ff = false;
  for (;;) {
    auto b = in.byte();
    if (!b || !*b) return b;
    const std::uint8_t v = **b;
    if (after_ff && v != 0x00 && v != 0xFF && (v < 0xD0 || v > 0xD7)) return b;
    after_ff = v == 0xFF;
  }
}

// The next marker's code as a JPEG decoder finds it: anything before 0xFF is skipped, and so are
// fill bytes.
Result<std::optional<std::uint8_t>> next_marker(Cursor& in) {
  bool after_ff = false;
  for (;;) {
    auto b = in.byte();
    if (!b || !*b) return b;
    if (after_ff && **b != 0xFF && **b != 0x00) return b;
    after_ff = **b == 0xFF;
  }
}

// Marker by marker up to EOI, through every scan.
Result<PictureFormat> walk_jpeg(Cursor& in) {
  std::uint64_t metadata = 0;
  Result<std::optional<std::uint8_t>> marker = next_marker(in);
  for (;;) {
    if (!marker) return fail(marker.error());
    if (!*marker || **marker == 0xD9) return PictureFormat::Jpeg;  // the end, or EOI
    const std::uint8_t m = **marker;
    if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {  // no length of their own
      marker = next_marker(in);
      continue;
    }
    std::array<std::uint8_t, 2> len{};
    auto whole = in.take(len);
    if (!whole) return fail(whole.error());
    if (!*whole) return PictureFormat::Jpeg;
    const std::uint32_t length = std::uint32_t{len[0]} << 8 | len[1];
    if ((m >= 0xE0 && m <= 0xEF) || m == 0xFE) {
      if (auto ok = count(metadata, length); !ok) return fail(ok.error());
    }
    in.skip(length >= 2 ? length - 2 : 0);
    // A scan's entropy-coded data runs up to the marker after it.
    marker = m == 0xDA ? after_scan(in) : next_marker(in);
  }
}

}  // namespace

Result<PictureFormat> judge_picture(const ReadAt& read_at) {
  Cursor in(read_at);
  std::array<std::uint8_t, 8> head{};
  auto whole = in.take(head);
  if (!whole) return fail(whole.error());
  if (*whole && std::memcmp(head.data(), kPngSignature, 8) == 0) return walk_png(in);
  if (head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
    Cursor again(read_at);
    again.skip(2);
    return walk_jpeg(again);
  }
  return fail(not_a_picture());
}

Result<PictureFormat> judge_picture_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(io_error_errno(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  return judge_picture(
      [fd](std::uint64_t offset, std::span<std::uint8_t> into) -> Result<std::size_t> {
        for (;;) {
          const ssize_t n = ::pread(fd, into.data(), into.size(), static_cast<off_t>(offset));
          if (n >= 0) return static_cast<std::size_t>(n);
          if (errno != EINTR) return fail(io_error_errno(errno));
        }
      });
}

}  // namespace quillmere
