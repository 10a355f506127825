#pragma once
// BLAKE3 of a byte string whose beginning is known only at the end: the prefix's length is fixed
// at the start, the bytes after it are hashed as they stream by, and the prefix itself is given
// last. A pack's digest comes from this in one pass over its payload, although its manifest
// (which comes first) holds the payload's own hash.

#include <cstdint>
#include <vector>

#include "quillmere/bytes.hpp"
#include "quillmere/hash.hpp"

namespace quillmere {

class Blake3AfterPrefix {
 public:
  // `prefix_len` is at least 1.
  explicit Blake3AfterPrefix(std::uint64_t prefix_len);

  // The bytes after the prefix, in order, in pieces of any size.
  void update(ByteView data);
  // The digest of `prefix` followed by everything given to update(); `prefix` must be exactly
  // the length given at construction.
  Digest finalize(ByteView prefix) const;

 private:
  struct Subtree {
    std::uint64_t start = 0;  // first chunk
    std::uint64_t chunks = 0;
    std::array<std::uint8_t, 32> cv{};
  };
  void push(Subtree s);
  void absorb(const std::uint8_t* data, std::size_t len);

  std::uint64_t prefix_len_;
  std::size_t head_len_;  // bytes after the prefix that share its last chunk
  Bytes head_;
  std::uint64_t next_chunk_;  // chunk index of the next whole chunk after the head
  Bytes partial_;             // the open chunk after the head
  std::vector<Subtree> stack_;
};

}  // namespace quillmere
