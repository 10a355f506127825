// The portable compression function: one block at a time, plain 32-bit arithmetic.

#include <cstring>

#include "hash/blake3_impl.hpp"

namespace quillmere::blake3_detail {

namespace {

// Right rotation by c bits. Callers here pass only 16, 12, 8 and 7; a count of 0 would shift by
// 32, which is undefined for a 32-bit value.
inline std::uint32_t rotr(std::uint32_t w, int c) {
  return (w >> c) | (w << (32 - c));
}

// Reads little-endian on any host, so bytes 01 02 03 04 give 0x04030201.
inline std::uint32_t load32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

inline void store32(std::uint8_t* p, std::uint32_t w) {
  p[0] = std::uint8_t(w);
  p[1] = std::uint8_t(w >> 8);
  p[2] = std::uint8_t(w >> 16);
  p[3] = std::uint8_t(w >> 24);
}

// Mixes state words a, b, c and d with message word x, then y; every addition wraps modulo 2^32.
inline void g(std::uint32_t* s, int a, int b, int c, int d, std::uint32_t x, std::uint32_t y) {
  s[a] = s[a] + s[b] + x;
  s[d] = rotr(s[d] ^ s[a], 16);
  s[c] = s[c] + s[d];
  s[b] = rotr(s[b] ^ s[c], 12);
  s[a] = s[a] + s[b] + y;
  s[d] = rotr(s[d] ^ s[a], 8);
  s[c] = s[c] + s[d];
  s[b] = rotr(s[b] ^ s[c], 7);
}

// Row r of the schedule picks the message words. The diagonal calls must follow the column calls,
// since they read the words the columns just changed.
inline void round_fn(std::uint32_t* s, const std::uint32_t* m, int r) {
  const std::uint8_t* w = kSchedule.w[r];
  // Columns, then diagonals.
  g(s, 0, 4, 8, 12, m[w[0]], m[w[1]]);
  g(s, 1, 5, 9, 13, m[w[2]], m[w[3]]);
  g(s, 2, 6, 10, 14, m[w[4]], m[w[5]]);
  g(s, 3, 7, 11, 15, m[w[6]], m[w[7]]);
  g(s, 0, 5, 10, 15, m[w[8]], m[w[9]]);
  g(s, 1, 6, 11, 12, m[w[10]], m[w[11]]);
  g(s, 2, 7, 8, 13, m[w[12]], m[w[13]]);
  g(s, 3, 4, 9, 14, m[w[14]], m[w[15]]);
}

// Loads all 16 message words whatever block_len says, so block needs 64 readable bytes. The state
// is the chaining value, four IV words, the counter's low and high halves, the length and the
// flags.
void compress_pre(std::uint32_t s[16], const std::uint32_t cv[8], const std::uint8_t* block,
                  std::uint8_t block_len, std::uint64_t counter, std::uint8_t flags) {
  std::uint32_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = load32(block + 4 * i);
  for (int i = 0; i < 8; ++i) s[i] = cv[i];
  for (int i = 0; i < 4; ++i) s[8 + i] = kIv[i];
  s[12] = std::uint32_t(counter);
  s[13] = std::uint32_t(counter >> 32);
  s[14] = block_len;
  s[15] = flags;
  for (int r = 0; r < 7; ++r) round_fn(s, m, r);
}

}  // namespace

void compress_in_place_portable(std::uint32_t cv[8], const std::uint8_t block[kBlockLen],
                                std::uint8_t block_len, std::uint64_t counter, std::uint8_t flags) {
  std::uint32_t s[16];
  compress_pre(s, cv, block, block_len, counter, flags);
  // The new chaining value folds the upper half of the state into the lower half.
  for (int i = 0; i < 8; ++i) cv[i] = s[i] ^ s[i + 8];
}

void compress_xof_portable(const std::uint32_t cv[8], const std::uint8_t block[kBlockLen],
                           std::uint8_t block_len, std::uint64_t counter, std::uint8_t flags,
                           std::uint8_t out[64]) {
  std::uint32_t s[16];
  compress_pre(s, cv, block, block_len, counter, flags);
  for (int i = 0; i < 8; ++i) {
    // The second 32 bytes mix the upper half with the incoming chaining value, so one block yields
    // 64 output bytes.
    store32(out + 4 * i, s[i] ^ s[i + 8]);
    store32(out + 32 + 4 * i, s[i + 8] ^ cv[i]);
  }
}

// Hashes each input as blocks whole blocks, starting from key. flags_start goes on the first block
// and flags_end on the last, so a single block gets both. With blocks 0, the key itself is written
// out. The counter stays fixed across one input's blocks.
void hash_many_portable(const std::uint8_t* const* inputs, std::size_t num_inputs,
                        std::size_t blocks, const std::uint32_t key[8], std::uint64_t counter,
                        bool increment_counter, std::uint8_t flags, std::uint8_t flags_start,
                        std::uint8_t flags_end, std::uint8_t* out) {
  for (std::size_t n = 0; n < num_inputs; ++n) {
    std::uint32_t cv[8];
    std::memcpy(cv, key, sizeof cv);
    std::uint8_t block_flags = flags | flags_start;
    for (std::size_t b = 0; b < blocks; ++b) {
      if (b + 1 == blocks) block_flags |= flags_end;
      compress_in_place_portable(cv, inputs[n] + b * kBlockLen, kBlockLen, counter, block_flags);
      block_flags = flags;
    }
    for (int i = 0; i < 8; ++i) store32(out + n * kOutLen + 4 * i, cv[i]);
    if (increment_counter) ++counter;
  }
}

}  // namespace quillmere::blake3_detail
