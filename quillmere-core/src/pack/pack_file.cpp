// Reading a pack file in steps: header and manifest, then the payload through a bounded
// Zstandard stream and the hasher.

#include "quillmere/pack_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "disk.hpp"

namespace quillmere {

namespace fs = std::filesystem;

namespace {

// The first four bytes of every pack; pack_head_length compares them before it trusts any other
// header field.
constexpr std::uint8_t kMagic[4] = {'Q', 'M', 'P', 'K'};
// Bit of header byte 5 that must agree with the manifest's codec; check_pack_head refuses a pack
// where the two differ.
constexpr std::uint8_t kFlagZstd = 0x01;

// Reads exactly `n` bytes at `offset`; a short file is InvalidPack `short_reason`.
Status pread_all(int fd, std::uint8_t* to, std::size_t n, std::uint64_t offset,
                 const fs::path& path) {
  // pread may return fewer bytes than asked, so pointer, count and offset advance together until
  // all `n` are in. EINTR is retried, and a return of 0 means the file ended before `n` bytes.
  while (n > 0) {
    const ssize_t r = ::pread(fd, to, n, static_cast<off_t>(offset));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return fail(io_error_errno(errno, pack_disk::path_text(path)));
    if (r == 0) return invalid_pack("truncated pack file");
    to += r;
    n -= static_cast<std::size_t>(r);
    offset += static_cast<std::uint64_t>(r);
  }
  return {};
}

ZSTD_DCtx* dctx_of(void* p) {
  return static_cast<ZSTD_DCtx*>(p);
}

}  // namespace

// Checks magic and version byte 4, then reads the manifest length as a little-endian u32 at bytes
// 8..11. It returns the offset where the payload starts: a manifest of 300 bytes gives
// kPackHeaderLen + 300. The sum is taken in 64 bits, so it cannot overflow.
Result<std::uint64_t> pack_head_length(ByteView header) {
  if (header.size() < kPackHeaderLen) return invalid_pack("truncated header");
  if (std::memcmp(header.data(), kMagic, sizeof kMagic) != 0) return invalid_pack("bad magic");
  if (header[4] != 1) return invalid_pack("unsupported version");
  return kPackHeaderLen + std::uint64_t{load_le<std::uint32_t>(header.data() + 8)};
}

// The order matters. The length comes first, then bounds, then the parse, so no manifest is parsed
// past the bytes present. Without `pack_size` (a head alone), the payload_len check is skipped.
Result<Manifest> check_pack_head(ByteView head, std::optional<std::uint64_t> pack_size) try {
  auto head_len = pack_head_length(head);
  if (!head_len) return fail(head_len.error());
  // The manifest is read whole, but never more of it than the pack really holds.
  if ((pack_size && *head_len > *pack_size) || *head_len > head.size())
    return invalid_pack("truncated manifest");
  auto manifest =
      parse_manifest(as_chars(head.subspan(kPackHeaderLen, *head_len - kPackHeaderLen)));
  if (!manifest) return fail(manifest.error());
  // The earlier check ensures head_len <= pack_size, so this cannot underflow. A 10,000-byte pack
  // with a 512-byte head must declare payload_len 9,488.
  if (pack_size && *pack_size - *head_len != manifest->payload_len)
    return invalid_pack("payload_len mismatch");
  const bool zstd = manifest->codec == Codec::Zstd;
  if (((head[5] & kFlagZstd) != 0) != zstd) return invalid_pack("codec flag mismatch");
  if (manifest->uncompressed_len > kMaxPayload)
    return fail(err::PayloadTooLarge{manifest->uncompressed_len, kMaxPayload});
  // Stored bytes are the output themselves, so both lengths must match.
  if (!zstd && manifest->payload_len != manifest->uncompressed_len)
    return invalid_pack("uncompressed length mismatch");
  return manifest;
} catch (const std::bad_alloc&) {
  return fail(io_error_errno(ENOMEM));
}

// The fd goes into `pack` at once, so every early return below closes it through the destructor.
// The fixed header is read first to learn the head length; the rest of the manifest follows it.
Result<PackFile> PackFile::open(const fs::path& path) try {
  PackFile pack;
  pack.path_ = path;
  pack.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (pack.fd_ < 0) return fail(io_error_errno(errno, pack_disk::path_text(path)));
  struct stat st {};
  if (::fstat(pack.fd_, &st) != 0) return fail(io_error_errno(errno, pack_disk::path_text(path)));
  // A directory gets EISDIR; any other non-regular file gets a plain Io error.
  if (S_ISDIR(st.st_mode)) return fail(io_error_errno(EISDIR, pack_disk::path_text(path)));
  if (!S_ISREG(st.st_mode))
    return fail(err::Io{pack_disk::path_text(path) + ": not a regular file"});
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size < kPackHeaderLen) return invalid_pack("truncated header");
  Bytes head(kPackHeaderLen);
  if (auto ok = pread_all(pack.fd_, head.data(), head.size(), 0, path); !ok)
    return fail(ok.error());
  auto head_len = pack_head_length(head);
  if (!head_len) return fail(head_len.error());
  // Checked before resize, so a forged length never allocates more than the file holds.
  if (*head_len > size) return invalid_pack("truncated manifest");
  // Growing keeps the header bytes already read; the manifest is then read in after them.
  head.resize(static_cast<std::size_t>(*head_len));
  if (auto ok = pread_all(pack.fd_, head.data() + kPackHeaderLen, head.size() - kPackHeaderLen,
                          kPackHeaderLen, path);
      !ok)
    return fail(ok.error());
  auto manifest = check_pack_head(head, size);
  if (!manifest) return fail(manifest.error());
  // The payload follows the manifest directly.
  pack.payload_offset_ = *head_len;
  pack.head_ = std::move(head);
  pack.manifest_ = std::move(*manifest);
  return pack;
} catch (const std::bad_alloc&) {
  return fail(io_error_errno(ENOMEM));
}

// The source's fd becomes -1 so only one destructor closes it.
PackFile::PackFile(PackFile&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      path_(std::move(o.path_)),
      head_(std::move(o.head_)),
      manifest_(std::move(o.manifest_)),
      payload_offset_(o.payload_offset_) {}

PackFile::~PackFile() {
  if (fd_ >= 0) ::close(fd_);
}

// A context is made only for zstd. If creation fails, dctx_ stays null and next() reports it.
// `stored` optionally hashes the raw stored bytes as they are read.
PayloadReader::PayloadReader(const PackFile& pack, Blake3* stored) : pack_(pack), stored_(stored) {
  if (pack.manifest().codec == Codec::Zstd) dctx_ = ZSTD_createDCtx();
}

PayloadReader::~PayloadReader() {
  if (dctx_) ZSTD_freeDCtx(dctx_of(dctx_));
}

// Reads the next piece of stored payload into in_.
Status PayloadReader::refill() {
  // Reads min(remaining, kPackFileStep) bytes: a payload of 2.5 steps comes in as step, step, then
  // half a step. Callers refill only while stored bytes remain.
  const std::uint64_t left = pack_.manifest().payload_len - stored_read_;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPackFileStep));
  if (in_.size() < kPackFileStep) in_.resize(kPackFileStep);
  if (auto ok =
          pread_all(pack_.fd(), in_.data(), n, pack_.payload_offset() + stored_read_, pack_.path());
      !ok)
    return ok;
  stored_read_ += n;
  if (stored_) stored_->update(ByteView(in_.data(), n));
  in_pos_ = 0;
  in_len_ = n;
  return {};
}

// An empty piece means the end. At the first empty piece, the total size and the BLAKE3 of all
// output are checked. A returned view points into in_ or out_, so it is valid only until the next
// call.
Result<ByteView> PayloadReader::next() try {
  const Manifest& m = pack_.manifest();
  ByteView piece;
  if (m.codec == Codec::None) {
    if (stored_read_ < m.payload_len) {
      if (auto ok = refill(); !ok) return fail(ok.error());
      piece = ByteView(in_.data(), in_len_);
    }
  } else {
    // dctx_ is null here only when ZSTD_createDCtx failed in the constructor.
    if (!dctx_) return fail(err::Zstd{"out of memory"});
    if (out_.size() < kPackFileStep) out_.resize(kPackFileStep);
    std::size_t made = 0;
    // Stop when the step is full or the stored payload is used up.
    while (made < out_.size()) {
      // Input is refilled only once the decoder has consumed all of it; at the end of the stored
      // bytes the loop stops with what it made.
      if (in_pos_ == in_len_) {
        if (stored_read_ == m.payload_len) break;
        if (auto ok = refill(); !ok) return fail(ok.error());
      }
      ZSTD_inBuffer in{in_.data(), in_len_, in_pos_};
      ZSTD_outBuffer out{out_.data(), out_.size(), made};
      const std::size_t hint = ZSTD_decompressStream(dctx_of(dctx_), &out, &in);
      if (ZSTD_isError(hint)) return fail(err::Zstd{ZSTD_getErrorName(hint)});
      in_pos_ = in.pos;
      made = out.pos;
      frame_done_ = hint == 0;
    }
    // No output, no input left and no finished frame means the stream stopped mid-frame. With a
    // finished frame, the empty piece is the normal end.
    if (made == 0 && stored_read_ == m.payload_len && in_pos_ == in_len_ && !frame_done_)
      return invalid_pack("truncated compressed payload");
    piece = ByteView(out_.data(), made);
  }
  // This bound keeps produced_ <= uncompressed_len, so the subtraction never underflows. With 100
  // expected, 90 produced and a piece of 20, this fails.
  if (piece.size() > m.uncompressed_len - produced_)
    return invalid_pack("decompress size mismatch");
  produced_ += piece.size();
  hasher_.update(piece);
  // checked_ makes the check run once; later calls just return empty again.
  if (piece.empty() && !checked_) {
    checked_ = true;
    if (produced_ != m.uncompressed_len) return invalid_pack("decompress size mismatch");
    if (to_hex(hasher_.finalize()) != m.hash_blake3) return fail(err::HashMismatch{});
  }
  return piece;
} catch (const std::bad_alloc&) {
  return fail(io_error_errno(ENOMEM));
}

// Drains the payload through next(), discarding bytes. Success comes only from the empty piece,
// which has passed the size and hash checks. progress receives output bytes so far.
Status verify_pack_file(const PackFile& pack, const std::function<void(std::uint64_t)>& progress) {
  PayloadReader reader(pack);
  for (;;) {
    auto piece = reader.next();
    if (!piece) return fail(piece.error());
    if (piece->empty()) return {};
    if (progress) progress(reader.produced());
  }
}

// The BLAKE3 hex digest of the file's whole contents, read in kPackFileStep pieces until read
// returns 0.
Result<std::string> file_fingerprint(const fs::path& path) try {
  pack_disk::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(io_error_errno(errno, pack_disk::path_text(path)));
  Blake3 hasher;
  Bytes buf(kPackFileStep);
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(io_error_errno(errno, pack_disk::path_text(path)));
    if (n == 0) break;
    hasher.update(ByteView(buf.data(), static_cast<std::size_t>(n)));
  }
  return to_hex(hasher.finalize());
} catch (const std::bad_alloc&) {
  return fail(io_error_errno(ENOMEM));
}

}  // namespace quillmere
