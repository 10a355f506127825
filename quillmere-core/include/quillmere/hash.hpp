#pragma once
// BLAKE3: plain hash, keyed hash and key derivation, with output of any length.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "quillmere/bytes.hpp"
#include "quillmere/error.hpp"

namespace quillmere {

using Digest = std::array<std::uint8_t, 32>;

namespace blake3_detail {
struct Access;
}

// Incremental hasher. finalize() may be called repeatedly and does not change the state.
class Blake3 {
 public:
  Blake3();  // plain hash
  // Keyed and key-derivation hashers wipe their key and buffered input when destroyed.
  ~Blake3();
  Blake3(const Blake3&) = default;
  Blake3& operator=(const Blake3&) = default;
  static Blake3 keyed(const std::array<std::uint8_t, 32>& key);
  static Blake3 derive_key(std::string_view context);  // then update() with the key material
  void update(ByteView data);
  void finalize(std::span<std::uint8_t> out) const;  // extended output of out.size() bytes
  Digest finalize() const;

 private:
  friend struct blake3_detail::Access;
  std::array<std::uint32_t, 8> key_;
  std::uint8_t flags_ = 0;
  std::uint8_t path_ = 0;  // which compression routines (portable or SIMD) this hasher uses
  // Chaining values of completed subtrees, merged lazily: the last one may still become the
  // root, so it is only merged once more input arrives.
  std::uint8_t stack_len_ = 0;
  std::array<std::uint8_t, 55 * 32> stack_;
  std::uint64_t chunk_counter_ = 0;  // chunks before the one in buf_
  // The current chunk; a full one stays here until more input shows it is not the last.
  std::array<std::uint8_t, 1024> buf_;
  std::size_t buf_len_ = 0;
};

Digest blake3_hash(ByteView data);
std::string blake3_hex(ByteView data);
// 64 hexadecimal digits (either case) to a digest; InvalidPack "blake3 hex length" / "blake3 hex".
Result<Digest> parse_blake3_hex(std::string_view hex);
std::string to_hex(ByteView bytes);

void blake3_keyed_hash(const std::array<std::uint8_t, 32>& key, ByteView data,
                       std::span<std::uint8_t> out);
void blake3_derive_key(std::string_view context, ByteView key_material,
                       std::span<std::uint8_t> out);

}  // namespace quillmere
