// The BLAKE3 tree: chunks and parent nodes, hashed as many at a time as the back end allows.

#include <bit>
#include <cstring>

#include "hash/blake3_impl.hpp"

namespace quillmere::blake3_detail {

namespace {

inline void store32(std::uint8_t* p, std::uint32_t w) {
  p[0] = std::uint8_t(w);
  p[1] = std::uint8_t(w >> 8);
  p[2] = std::uint8_t(w >> 16);
  p[3] = std::uint8_t(w >> 24);
}

// Left subtree of a node over `len` bytes: the largest power of two of whole chunks that
// leaves at least one byte on the right.
std::size_t left_subtree_len(std::size_t len) {
  std::size_t full_chunks = (len - 1) / kChunkLen;
  return std::bit_floor(full_chunks) * kChunkLen;
}

// Whole chunks side by side, then the trailing partial chunk; returns the number of CVs.
std::size_t compress_chunks_parallel(const Backend& be, const std::uint8_t* input, std::size_t len,
                                     const std::uint32_t key[8], std::uint64_t chunk_counter,
                                     std::uint8_t flags, std::uint8_t* out) {
  const std::uint8_t* chunks[kMaxSimdDegree];
  std::size_t n = 0;
  std::size_t pos = 0;
  while (len - pos >= kChunkLen) {
    chunks[n++] = input + pos;
    pos += kChunkLen;
  }
  be.hash_many(chunks, n, kChunkLen / kBlockLen, key, chunk_counter, true, flags, kChunkStart,
               kChunkEnd, out);
  if (len > pos) {
    Output o = chunk_output(key, flags, input + pos, len - pos, chunk_counter + n);
    output_chaining_value(o, out + n * kOutLen);
    return n + 1;
  }
  return n;
}

// Pairs of CVs into parents side by side; an odd last CV is passed through.
std::size_t compress_parents_parallel(const Backend& be, const std::uint8_t* cvs,
                                      std::size_t num_cvs, const std::uint32_t key[8],
                                      std::uint8_t flags, std::uint8_t* out) {
  const std::uint8_t* parents[kMaxSimdDegree];
  std::size_t n = 0;
  while (num_cvs - 2 * n >= 2) {
    parents[n] = cvs + 2 * n * kOutLen;
    ++n;
  }
  be.hash_many(parents, n, 1, key, 0, false, flags | kParent, 0, 0, out);
  if (num_cvs > 2 * n) {
    std::memcpy(out + n * kOutLen, cvs + 2 * n * kOutLen, kOutLen);
    return n + 1;
  }
  return n;
}

// Hashes a subtree but stops short of its top so the CVs of the lowest levels stay wide
// enough to feed hash_many; returns at most max(degree, 2) CVs.
std::size_t compress_subtree_wide(const Backend& be, const std::uint8_t* input, std::size_t len,
                                  const std::uint32_t key[8], std::uint64_t chunk_counter,
                                  std::uint8_t flags, std::uint8_t* out) {
  if (len <= be.degree * kChunkLen)
    return compress_chunks_parallel(be, input, len, key, chunk_counter, flags, out);

  std::size_t left_len = left_subtree_len(len);
  std::size_t right_len = len - left_len;
  std::uint64_t right_counter = chunk_counter + left_len / kChunkLen;

  std::uint8_t cvs[2 * kMaxSimdDegree * kOutLen];
  std::size_t degree = be.degree;
  // With a degree of one the left side must still leave room for two CVs.
  if (left_len > kChunkLen && degree == 1) degree = 2;
  std::uint8_t* right_cvs = cvs + degree * kOutLen;

  std::size_t left_n = compress_subtree_wide(be, input, left_len, key, chunk_counter, flags, cvs);
  std::size_t right_n =
      compress_subtree_wide(be, input + left_len, right_len, key, right_counter, flags, right_cvs);
  // A single left CV means the left side was one chunk, so the right side was too.
  if (left_n == 1) {
    std::memcpy(out, cvs, 2 * kOutLen);
    return 2;
  }
  return compress_parents_parallel(be, cvs, left_n + right_n, key, flags, out);
}

}  // namespace

Output chunk_output(const std::uint32_t key[8], std::uint8_t flags, const std::uint8_t* data,
                    std::size_t len, std::uint64_t counter) {
  Output o{};
  std::memcpy(o.cv, key, sizeof o.cv);
  std::size_t blocks = len == 0 ? 1 : (len + kBlockLen - 1) / kBlockLen;
  for (std::size_t b = 0; b + 1 < blocks; ++b) {
    compress_in_place_portable(o.cv, data + b * kBlockLen, kBlockLen, counter,
                               flags | (b == 0 ? kChunkStart : 0));
  }
  std::size_t last = (blocks - 1) * kBlockLen;
  if (len > last) std::memcpy(o.block, data + last, len - last);
  o.block_len = std::uint8_t(len - last);
  o.counter = counter;
  o.flags = flags | (blocks == 1 ? kChunkStart : 0) | kChunkEnd;
  return o;
}

Output parent_output(const std::uint8_t block[kBlockLen], const std::uint32_t key[8],
                     std::uint8_t flags) {
  Output o{};
  std::memcpy(o.cv, key, sizeof o.cv);
  std::memcpy(o.block, block, kBlockLen);
  o.block_len = kBlockLen;
  o.counter = 0;
  o.flags = flags | kParent;
  return o;
}

void output_chaining_value(const Output& o, std::uint8_t out[kOutLen]) {
  std::uint32_t cv[8];
  std::memcpy(cv, o.cv, sizeof cv);
  compress_in_place_portable(cv, o.block, o.block_len, o.counter, o.flags);
  for (int i = 0; i < 8; ++i) store32(out + 4 * i, cv[i]);
}

void output_root_bytes(const Output& o, std::uint8_t* out, std::size_t len) {
  std::uint64_t block_counter = 0;
  std::uint8_t buf[64];
  while (len > 0) {
    compress_xof_portable(o.cv, o.block, o.block_len, block_counter++, o.flags | kRoot, buf);
    std::size_t take = len < 64 ? len : 64;
    std::memcpy(out, buf, take);
    out += take;
    len -= take;
  }
}

void compress_subtree_to_parent_node(const Backend& be, const std::uint8_t* input, std::size_t len,
                                     const std::uint32_t key[8], std::uint64_t chunk_counter,
                                     std::uint8_t flags, std::uint8_t out[2 * kOutLen]) {
  std::uint8_t cvs[2 * kMaxSimdDegree * kOutLen];
  std::size_t n = compress_subtree_wide(be, input, len, key, chunk_counter, flags, cvs);
  // Wide back ends return up to `degree` CVs; fold them into the top node's two children.
  std::uint8_t folded[kMaxSimdDegree * kOutLen];
  while (n > 2) {
    n = compress_parents_parallel(be, cvs, n, key, flags, folded);
    std::memcpy(cvs, folded, n * kOutLen);
  }
  std::memcpy(out, cvs, 2 * kOutLen);
}

}  // namespace quillmere::blake3_detail
