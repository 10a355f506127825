#pragma once
// Zstandard compression of pack payloads and the cheap test that decides whether it is worth it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "quillmere/bytes.hpp"
#include "quillmere/error.hpp"

namespace quillmere {

// True when a level-3 compression of a sample (the whole payload up to 512 KiB, else four
// 128 KiB slices spread over it) saves at least 8 %. Payloads under 64 bytes never qualify.
bool probe_zstd(ByteView data);

// Where probe_zstd samples a payload of `len` bytes, as (offset, length) slices: none under 64
// bytes, the whole payload up to 512 KiB, else four slices of 128 KiB.
std::vector<std::pair<std::uint64_t, std::size_t>> probe_slices(std::uint64_t len);
// probe_zstd's verdict on the sample those slices make, put together by the caller.
bool sample_compresses(ByteView sample);

// One-shot compression at level 3.
Result<Bytes> zstd_compress(ByteView data);
// Level 19 with long-distance matching and a 2^23 window: for payloads up to 8 MiB.
Result<Bytes> zstd_compress_max(ByteView data);
// Compression of a payload of known size handed over in pieces, with the settings a pack writer
// picks for that size in one piece (level 19 as zstd_compress_max up to 8 MiB, level 3 above),
// so that the bytes are those of the one-shot call. Memory stays that of the compressor.
class ZstdStream {
 public:
  using Sink = std::function<Status(ByteView)>;
  static Result<ZstdStream> start(std::uint64_t total);
  ZstdStream(ZstdStream&&) noexcept;
  ~ZstdStream();
  // Compresses `in`, handing whatever compressed bytes are ready to `sink`.
  Status feed(ByteView in, const Sink& sink) { return run(in, false, sink); }
  // Ends the frame; `total` bytes must have been fed.
  Status finish(const Sink& sink) { return run({}, true, sink); }

 private:
  struct Context;
  ZstdStream();
  Status run(ByteView in, bool end, const Sink& sink);
  std::unique_ptr<Context> ctx_;
  Bytes out_;
};

// Decompresses at most `capacity` bytes; more output is a Zstandard error. Memory follows what
// the input really produces, not what it claims, so a tiny hostile frame cannot make us reserve
// `capacity` bytes up front.
Result<Bytes> zstd_decompress(ByteView data, std::uint64_t capacity);

// The most bytes `compressed_len` bytes of Zstandard can stand for: no block describes more than
// 128 KiB, and none takes fewer than 4 bytes (a run of one byte). Content larger than this can
// never fit in `compressed_len` bytes, however well it compresses.
constexpr std::uint64_t zstd_most_content(std::uint64_t compressed_len) {
  return compressed_len / 4 * 131'072;
}

// True for names whose extension marks an already-compressed format (jpg, zip, mp4, ...).
bool extension_skips_compression(std::string_view path);

}  // namespace quillmere
