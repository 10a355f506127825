// AVX-512 back end: sixteen inputs compressed side by side, one input per 32-bit lane of a
// 512-bit vector; with 32 vector registers the whole state and message stay in registers.
// This file alone is compiled with -mavx512f; nothing here runs unless the CPU has it.

#include "hash/blake3_impl.hpp"

#if QM_BLAKE3_X86

// GCC 12's AVX-512 intrinsics start from a self-initialised "undefined" vector, which its own
// uninitialised-use warnings flag inside the header (fixed in later GCC releases).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

namespace quillmere::blake3_detail {

namespace {

using V = __m512i;

inline V add(V a, V b) {
  return _mm512_add_epi32(a, b);
}
inline V xor_(V a, V b) {
  return _mm512_xor_si512(a, b);
}
inline V set1(std::uint32_t x) {
  return _mm512_set1_epi32(static_cast<int>(x));
}
inline V rot16(V x) {
  return _mm512_ror_epi32(x, 16);
}
inline V rot12(V x) {
  return _mm512_ror_epi32(x, 12);
}
inline V rot8(V x) {
  return _mm512_ror_epi32(x, 8);
}
inline V rot7(V x) {
  return _mm512_ror_epi32(x, 7);
}

// One round on sixteen inputs at once: the G function on columns, then on diagonals.
// Forced inline: as a call, the state would live in memory instead of registers.
[[gnu::always_inline]] inline void round_fn(V* v, const V* m, int r) {
  const std::uint8_t* w = kSchedule.w[r];
  // Columns.
  v[0] = add(add(v[0], v[4]), m[w[0]]);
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

// 16x16 transpose of 32-bit words: vector j holding the 16 words of input j becomes vector i
// holding word i of every input.
[[gnu::always_inline]] inline void transpose16(V* v) {
  V ab[2][8];  // [low/high 32-bit unpack][pair]
#pragma GCC unroll 8
  for (int p = 0; p < 8; ++p) {
    ab[0][p] = _mm512_unpacklo_epi32(v[2 * p], v[2 * p + 1]);
    ab[1][p] = _mm512_unpackhi_epi32(v[2 * p], v[2 * p + 1]);
  }
  // quad[k][q]: inputs 4q..4q+3, word 4L+k in 128-bit lane L.
  V quad[4][4];
#pragma GCC unroll 4
  for (int q = 0; q < 4; ++q) {
    quad[0][q] = _mm512_unpacklo_epi64(ab[0][2 * q], ab[0][2 * q + 1]);
    quad[1][q] = _mm512_unpackhi_epi64(ab[0][2 * q], ab[0][2 * q + 1]);
    quad[2][q] = _mm512_unpacklo_epi64(ab[1][2 * q], ab[1][2 * q + 1]);
    quad[3][q] = _mm512_unpackhi_epi64(ab[1][2 * q], ab[1][2 * q + 1]);
  }
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    // Lanes 0 and 2 (words k, 8+k) or 1 and 3 (words 4+k, 12+k) of two quads.
    V lo0 = _mm512_shuffle_i32x4(quad[k][0], quad[k][1], 0x88);
    V hi0 = _mm512_shuffle_i32x4(quad[k][0], quad[k][1], 0xdd);
    V lo1 = _mm512_shuffle_i32x4(quad[k][2], quad[k][3], 0x88);
    V hi1 = _mm512_shuffle_i32x4(quad[k][2], quad[k][3], 0xdd);
    v[k] = _mm512_shuffle_i32x4(lo0, lo1, 0x88);
    v[8 + k] = _mm512_shuffle_i32x4(lo0, lo1, 0xdd);
    v[4 + k] = _mm512_shuffle_i32x4(hi0, hi1, 0x88);
    v[12 + k] = _mm512_shuffle_i32x4(hi0, hi1, 0xdd);
  }
}

// Message words of one block of each input, word i of all sixteen inputs in m[i].
[[gnu::always_inline]] inline void load_msg(const std::uint8_t* const* in, std::size_t off,
                                            V m[16]) {
#pragma GCC unroll 16
  for (int j = 0; j < 16; ++j) {
    m[j] = _mm512_loadu_si512(in[j] + off);
    // The next blocks of each input are far apart; fetch them ahead.
    _mm_prefetch(reinterpret_cast<const char*>(in[j] + off + 256), _MM_HINT_T0);
  }
  transpose16(m);
}

void hash16(const std::uint8_t* const* inputs, std::size_t blocks, const std::uint32_t key[8],
            std::uint64_t counter, bool increment_counter, std::uint8_t flags,
            std::uint8_t flags_start, std::uint8_t flags_end, std::uint8_t* out) {
  V h[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) h[i] = set1(key[i]);
  alignas(64) std::uint32_t lo[16], hi[16];
  for (int j = 0; j < 16; ++j) {
    std::uint64_t c = counter + (increment_counter ? j : 0);
    lo[j] = static_cast<std::uint32_t>(c);
    hi[j] = static_cast<std::uint32_t>(c >> 32);
  }
  const V counter_lo = _mm512_load_si512(lo);
  const V counter_hi = _mm512_load_si512(hi);
  std::uint8_t block_flags = flags | flags_start;
  for (std::size_t b = 0; b < blocks; ++b) {
    if (b + 1 == blocks) block_flags |= flags_end;
    V m[16];
    load_msg(inputs, b * kBlockLen, m);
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
    for (int i = 0; i < 8; ++i) h[i] = xor_(v[i], v[i + 8]);
    block_flags = flags;
  }
  // Transpose with zero padding: the low half of vector j is then input j's chaining value.
  V t[16];
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) t[i] = i < 8 ? h[i] : _mm512_setzero_si512();
  transpose16(t);
#pragma GCC unroll 16
  for (int j = 0; j < 16; ++j)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j * kOutLen),
                        _mm512_castsi512_si256(t[j]));
}

}  // namespace

void hash_many_avx512(const std::uint8_t* const* inputs, std::size_t num_inputs, std::size_t blocks,
                      const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                      std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                      std::uint8_t* out) {
  while (num_inputs >= 16) {
    hash16(inputs, blocks, key, counter, increment_counter, flags, flags_start, flags_end, out);
    if (increment_counter) counter += 16;
    inputs += 16;
    num_inputs -= 16;
    out += 16 * kOutLen;
  }
  // Every CPU with AVX-512F has AVX2.
  hash_many_avx2(inputs, num_inputs, blocks, key, counter, increment_counter, flags, flags_start,
                 flags_end, out);
}

}  // namespace quillmere::blake3_detail

#endif
