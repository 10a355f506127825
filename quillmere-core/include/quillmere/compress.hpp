#pragma once
// Zstandard compression of pack payloads and the cheap test that decides whether it is worth it.

#include <cstdint>
#include <string_view>

#include "quillmere/bytes.hpp"
#include "quillmere/error.hpp"

namespace quillmere {

// True when a level-3 compression of a sample (the whole payload up to 512 KiB, else four
// 128 KiB slices spread over it) saves at least 8 %. Payloads under 64 bytes never qualify.
bool probe_zstd(ByteView data);

// One-shot compression at level 3.
Result<Bytes> zstd_compress(ByteView data);
// Level 19 with long-distance matching and a 2^23 window: for payloads up to 8 MiB.
Result<Bytes> zstd_compress_max(ByteView data);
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
