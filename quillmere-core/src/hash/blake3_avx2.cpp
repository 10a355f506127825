// AVX2 back end: eight inputs compressed side by side, one input per 32-bit lane.
// This file alone is compiled with -mavx2; nothing here runs unless the CPU has it.

#include "hash/blake3_impl.hpp"

#if QM_BLAKE3_X86

#include <immintrin.h>

namespace quillmere::blake3_detail {

namespace {

using V = __m256i;

inline V add(V a, V b) {
  return _mm256_add_epi32(a, b);
}
inline V xor_(V a, V b) {
  return _mm256_xor_si256(a, b);
}
inline V set1(std::uint32_t x) {
  return _mm256_set1_epi32(static_cast<int>(x));
}
// Rotations by 16 and 8 bits move whole bytes, so each is done as a single byte shuffle within
// every 32-bit lane rather than two shifts and an OR.
inline V rot16(V x) {
  return _mm256_shuffle_epi8(
      x, _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7, 4,
                          5, 10, 11, 8, 9, 14, 15, 12, 13));
}
// AVX2 has no 32-bit rotate, so a right rotation by 12 is built from a right shift by 12 ORed with
// a left shift by 20, which add up to 32.
inline V rot12(V x) {
  return _mm256_or_si256(_mm256_srli_epi32(x, 12), _mm256_slli_epi32(x, 20));
}
inline V rot8(V x) {
  return _mm256_shuffle_epi8(
      x, _mm256_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12, 1, 2, 3, 0, 5, 6, 7,
                          4, 9, 10, 11, 8, 13, 14, 15, 12));
}
inline V rot7(V x) {
  return _mm256_or_si256(_mm256_srli_epi32(x, 7), _mm256_slli_epi32(x, 25));
}

// One round on eight inputs at once: the G function on columns, then on diagonals.
// Forced inline: as a call, the state would live in memory instead of registers.
[[gnu::always_inline]] inline void round_fn(V* v, const V* m, int r) {
  // Round r's message word order; m[w[i]] picks the message vector that this step of G adds in.
  const std::uint8_t* w = kSchedule.w[r];
  // Columns.
  v[0] = add(add(v[0], v[4]), m[w[0]]);
  // Each column runs G over v[c], v[4+c], v[8+c], v[12+c]. All lanes go through the same steps, so
  // eight independent hashes advance together.
  v[1] = add(add(v[1], v[5]), m[w[2]]);
  v[2] = add(add(v[2], v[6]), m[w[4]]);
  v[3] = add(add(v[3], v[7]), m[w[6]]);
  v[12] = rot16(xor_(v[12], v[0]));
  v[13] = rot16(xor_(v[13], v[1]));
  v[14] = rot16(xor_(v[14], v[2]));
  v[15] = rot16(xor_(v[15], v[3]));
  v[8] = add(v[8], v[12]);
  v[9] = add(v[9], v[13]);
  v[10] = add(v[10], v[14]);
  v[11] = add(v[11], v[15]);
  v[4] = rot12(xor_(v[4], v[8]));
  v[5] = rot12(xor_(v[5], v[9]));
  v[6] = rot12(xor_(v[6], v[10]));
  v[7] = rot12(xor_(v[7], v[11]));
  v[0] = add(add(v[0], v[4]), m[w[1]]);
  v[1] = add(add(v[1], v[5]), m[w[3]]);
  v[2] = add(add(v[2], v[6]), m[w[5]]);
  v[3] = add(add(v[3], v[7]), m[w[7]]);
  v[12] = rot8(xor_(v[12], v[0]));
  v[13] = rot8(xor_(v[13], v[1]));
  v[14] = rot8(xor_(v[14], v[2]));
  v[15] = rot8(xor_(v[15], v[3]));
  v[8] = add(v[8], v[12]);
  v[9] = add(v[9], v[13]);
  v[10] = add(v[10], v[14]);
  v[11] = add(v[11], v[15]);
  v[4] = rot7(xor_(v[4], v[8]));
  v[5] = rot7(xor_(v[5], v[9]));
  v[6] = rot7(xor_(v[6], v[10]));
  v[7] = rot7(xor_(v[7], v[11]));
  // Diagonals.
  v[0] = add(add(v[0], v[5]), m[w[8]]);
  // The diagonal G pairs v[0] with v[5], v[10], v[15], and wraps so that v[3] meets v[4], v[9],
  // v[14].
  v[1] = add(add(v[1], v[6]), m[w[10]]);
  v[2] = add(add(v[2], v[7]), m[w[12]]);
  v[3] = add(add(v[3], v[4]), m[w[14]]);
  v[15] = rot16(xor_(v[15], v[0]));
  v[12] = rot16(xor_(v[12], v[1]));
  v[13] = rot16(xor_(v[13], v[2]));
  v[14] = rot16(xor_(v[14], v[3]));
  v[10] = add(v[10], v[15]);
  v[11] = add(v[11], v[12]);
  v[8] = add(v[8], v[13]);
  v[9] = add(v[9], v[14]);
  v[5] = rot12(xor_(v[5], v[10]));
  v[6] = rot12(xor_(v[6], v[11]));
  v[7] = rot12(xor_(v[7], v[8]));
  v[4] = rot12(xor_(v[4], v[9]));
  v[0] = add(add(v[0], v[5]), m[w[9]]);
  v[1] = add(add(v[1], v[6]), m[w[11]]);
  v[2] = add(add(v[2], v[7]), m[w[13]]);
  v[3] = add(add(v[3], v[4]), m[w[15]]);
  v[15] = rot8(xor_(v[15], v[0]));
  v[12] = rot8(xor_(v[12], v[1]));
  v[13] = rot8(xor_(v[13], v[2]));
  v[14] = rot8(xor_(v[14], v[3]));
  v[10] = add(v[10], v[15]);
  v[11] = add(v[11], v[12]);
  v[8] = add(v[8], v[13]);
  v[9] = add(v[9], v[14]);
  v[5] = rot7(xor_(v[5], v[10]));
  v[6] = rot7(xor_(v[6], v[11]));
  v[7] = rot7(xor_(v[7], v[8]));
  v[4] = rot7(xor_(v[4], v[9]));
}

// 8x8 transpose of 32-bit words: vector i of input j becomes word j of vector i.
inline void transpose8(V* v) {
  // The 32-bit unpacks interleave words of input pairs within each 128-bit half, and the 64-bit
  // unpacks then gather four inputs per half.
  V ab0145 = _mm256_unpacklo_epi32(v[0], v[1]);
  V ab2367 = _mm256_unpackhi_epi32(v[0], v[1]);
  V cd0145 = _mm256_unpacklo_epi32(v[2], v[3]);
  V cd2367 = _mm256_unpackhi_epi32(v[2], v[3]);
  V ef0145 = _mm256_unpacklo_epi32(v[4], v[5]);
  V ef2367 = _mm256_unpackhi_epi32(v[4], v[5]);
  V gh0145 = _mm256_unpacklo_epi32(v[6], v[7]);
  V gh2367 = _mm256_unpackhi_epi32(v[6], v[7]);
  V abcd04 = _mm256_unpacklo_epi64(ab0145, cd0145);
  V abcd15 = _mm256_unpackhi_epi64(ab0145, cd0145);
  V abcd26 = _mm256_unpacklo_epi64(ab2367, cd2367);
  V abcd37 = _mm256_unpackhi_epi64(ab2367, cd2367);
  V efgh04 = _mm256_unpacklo_epi64(ef0145, gh0145);
  V efgh15 = _mm256_unpackhi_epi64(ef0145, gh0145);
  V efgh26 = _mm256_unpacklo_epi64(ef2367, gh2367);
  V efgh37 = _mm256_unpackhi_epi64(ef2367, gh2367);
  // Selector 0x20 joins the low 128-bit halves of both operands and 0x31 the high halves,
  // completing the transpose of all eight rows.
  v[0] = _mm256_permute2x128_si256(abcd04, efgh04, 0x20);
  v[1] = _mm256_permute2x128_si256(abcd15, efgh15, 0x20);
  v[2] = _mm256_permute2x128_si256(abcd26, efgh26, 0x20);
  v[3] = _mm256_permute2x128_si256(abcd37, efgh37, 0x20);
  v[4] = _mm256_permute2x128_si256(abcd04, efgh04, 0x31);
  v[5] = _mm256_permute2x128_si256(abcd15, efgh15, 0x31);
  v[6] = _mm256_permute2x128_si256(abcd26, efgh26, 0x31);
  v[7] = _mm256_permute2x128_si256(abcd37, efgh37, 0x31);
}

inline V loadu(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const V*>(p));
}

// Message words of one block of each input, word i of all eight inputs in m[i].
[[gnu::always_inline]] inline void load_msg(const std::uint8_t* const* in, std::size_t off,
                                            V m[16]) {
#pragma GCC unroll 8
  // m[j] takes words 0-7 of input j's block and m[8+j] words 8-15. Transposing each half then
  // leaves word i of every input in m[i]; for example, lane 5 of m[3] is word 3 of input 5.
  for (int j = 0; j < 8; ++j) {
    m[j] = loadu(in[j] + off);
    m[8 + j] = loadu(in[j] + off + 32);
    // The next blocks of each input are far apart; fetch them ahead.
    _mm_prefetch(reinterpret_cast<const char*>(in[j] + off + 256), _MM_HINT_T0);
  }
  transpose8(m);
  transpose8(m + 8);
}

// Hashes exactly eight inputs of `blocks` whole blocks each, with one lane per input; `inputs`
// must hold eight valid pointers.
void hash8(const std::uint8_t* const* inputs, std::size_t blocks, const std::uint32_t key[8],
           std::uint64_t counter, bool increment_counter, std::uint8_t flags,
           std::uint8_t flags_start, std::uint8_t flags_end, std::uint8_t* out) {
  V h[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) h[i] = set1(key[i]);
  alignas(32) std::uint32_t lo[8], hi[8];
#pragma GCC unroll 8
  for (int j = 0; j < 8; ++j) {
    // Lane j gets counter + j when incrementing, so counter 40 gives lanes 40..47; otherwise every
    // lane shares one counter. The value is split into low and high 32-bit words, and the arrays
    // are 32-byte aligned for the aligned loads below.
    std::uint64_t c = counter + (increment_counter ? j : 0);
    lo[j] = static_cast<std::uint32_t>(c);
    hi[j] = static_cast<std::uint32_t>(c >> 32);
  }
  const V counter_lo = _mm256_load_si256(reinterpret_cast<const V*>(lo));
  const V counter_hi = _mm256_load_si256(reinterpret_cast<const V*>(hi));
  // flags_start goes on the first block only, because the flags are reset to `flags` after each
  // block; flags_end is added on the last. A single-block input gets both, and with zero blocks
  // each output is just the key.
  std::uint8_t block_flags = flags | flags_start;
  for (std::size_t b = 0; b < blocks; ++b) {
    if (b + 1 == blocks) block_flags |= flags_end;
    V m[16];
    load_msg(inputs, b * kBlockLen, m);
    // The state is the chaining value, four IV words, the counter halves, the block length and the
    // flags. The length is always kBlockLen because inputs consist of whole blocks.
    V v[16] = {h[0],
               h[1],
               h[2],
               h[3],
               h[4],
               h[5],
               h[6],
               h[7],
               set1(kIv[0]),
               set1(kIv[1]),
               set1(kIv[2]),
               set1(kIv[3]),
               counter_lo,
               counter_hi,
               set1(kBlockLen),
               set1(block_flags)};
    round_fn(v, m, 0);
    round_fn(v, m, 1);
    round_fn(v, m, 2);
    round_fn(v, m, 3);
    round_fn(v, m, 4);
    round_fn(v, m, 5);
    round_fn(v, m, 6);
#pragma GCC unroll 8
    // The next chaining value is the low half of the state XORed with the high half; the rest of
    // the compression output is not needed here.
    for (int i = 0; i < 8; ++i) h[i] = xor_(v[i], v[i + 8]);
    block_flags = flags;
  }
  // Transposing back puts input j's eight chaining-value words in h[j], so each store writes one
  // 32-byte result at out + 32j.
  transpose8(h);
#pragma GCC unroll 8
  for (int j = 0; j < 8; ++j) _mm256_storeu_si256(reinterpret_cast<V*>(out + j * kOutLen), h[j]);
}

}  // namespace

void hash_many_avx2(const std::uint8_t* const* inputs, std::size_t num_inputs, std::size_t blocks,
                    const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                    std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                    std::uint8_t* out) {
  // Full groups of eight go to hash8. For example, 20 inputs make two groups and leave 4 for the
  // SSE4.1 path.
  while (num_inputs >= 8) {
    hash8(inputs, blocks, key, counter, increment_counter, flags, flags_start, flags_end, out);
    // The counter advances by eight only when it increments per input, so the next group continues
    // the sequence; the output pointer moves 8 * 32 bytes.
    if (increment_counter) counter += 8;
    inputs += 8;
    num_inputs -= 8;
    out += 8 * kOutLen;
  }
  // Every CPU with AVX2 has SSE4.1.
  hash_many_sse41(inputs, num_inputs, blocks, key, counter, increment_counter, flags, flags_start,
                  flags_end, out);
}

}  // namespace quillmere::blake3_detail

#endif
