// NEON back end: four inputs compressed side by side, one input per 32-bit lane, as the SSE4.1
// back end does on x86. Advanced SIMD is part of every AArch64 core; it is still asked for at
// run time (path_available) like the x86 sets.

#include "hash/blake3_impl.hpp"

#if QM_BLAKE3_NEON

#include <arm_neon.h>

namespace quillmere::blake3_detail {

namespace {

using V = uint32x4_t;

inline V add(V a, V b) {
  return vaddq_u32(a, b);
}
inline V xor_(V a, V b) {
  return veorq_u32(a, b);
}
inline V set1(std::uint32_t x) {
  return vdupq_n_u32(x);
}
// Right rotations: swapping the halves for 16, shift-and-insert for the others.
inline V rot16(V x) {
  return vreinterpretq_u32_u16(vrev32q_u16(vreinterpretq_u16_u32(x)));
}
inline V rot12(V x) {
  return vsriq_n_u32(vshlq_n_u32(x, 20), x, 12);
}
inline V rot8(V x) {
  return vsriq_n_u32(vshlq_n_u32(x, 24), x, 8);
}
inline V rot7(V x) {
  return vsriq_n_u32(vshlq_n_u32(x, 25), x, 7);
}

// One round on four inputs at once: the G function on columns, then on diagonals.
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

// Rows v0..v3 (one input each) become columns (one word of every input each).
inline void transpose4(V& v0, V& v1, V& v2, V& v3) {
  const uint32x4x2_t ab = vtrnq_u32(v0, v1);  // a0 b0 a2 b2 | a1 b1 a3 b3
  const uint32x4x2_t cd = vtrnq_u32(v2, v3);  // c0 d0 c2 d2 | c1 d1 c3 d3
  v0 = vcombine_u32(vget_low_u32(ab.val[0]), vget_low_u32(cd.val[0]));
  v1 = vcombine_u32(vget_low_u32(ab.val[1]), vget_low_u32(cd.val[1]));
  v2 = vcombine_u32(vget_high_u32(ab.val[0]), vget_high_u32(cd.val[0]));
  v3 = vcombine_u32(vget_high_u32(ab.val[1]), vget_high_u32(cd.val[1]));
}

inline V loadu(const std::uint8_t* p) {
  return vreinterpretq_u32_u8(vld1q_u8(p));
}

// Message words of one block of each input, word i of all four inputs in m[i].
[[gnu::always_inline]] inline void load_msg(const std::uint8_t* const* in, std::size_t off,
                                            V m[16]) {
#pragma GCC unroll 8
  for (int k = 0; k < 4; ++k) {
#pragma GCC unroll 8
    for (int j = 0; j < 4; ++j) m[4 * k + j] = loadu(in[j] + off + 16 * k);
    transpose4(m[4 * k], m[4 * k + 1], m[4 * k + 2], m[4 * k + 3]);
  }
}

void hash4(const std::uint8_t* const* inputs, std::size_t blocks, const std::uint32_t key[8],
           std::uint64_t counter, bool increment_counter, std::uint8_t flags,
           std::uint8_t flags_start, std::uint8_t flags_end, std::uint8_t* out) {
  V h[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) h[i] = set1(key[i]);
  std::uint32_t lo[4], hi[4];
#pragma GCC unroll 8
  for (int j = 0; j < 4; ++j) {
    std::uint64_t c = counter + (increment_counter ? j : 0);
    lo[j] = static_cast<std::uint32_t>(c);
    hi[j] = static_cast<std::uint32_t>(c >> 32);
  }
  const V counter_lo = vld1q_u32(lo);
  const V counter_hi = vld1q_u32(hi);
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
  transpose4(h[0], h[1], h[2], h[3]);
  transpose4(h[4], h[5], h[6], h[7]);
#pragma GCC unroll 8
  for (int j = 0; j < 4; ++j) {
    vst1q_u8(out + j * kOutLen, vreinterpretq_u8_u32(h[j]));
    vst1q_u8(out + j * kOutLen + 16, vreinterpretq_u8_u32(h[4 + j]));
  }
}

}  // namespace

void hash_many_neon(const std::uint8_t* const* inputs, std::size_t num_inputs, std::size_t blocks,
                    const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                    std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                    std::uint8_t* out) {
  while (num_inputs >= 4) {
    hash4(inputs, blocks, key, counter, increment_counter, flags, flags_start, flags_end, out);
    if (increment_counter) counter += 4;
    inputs += 4;
    num_inputs -= 4;
    out += 4 * kOutLen;
  }
  hash_many_portable(inputs, num_inputs, blocks, key, counter, increment_counter, flags,
                     flags_start, flags_end, out);
}

}  // namespace quillmere::blake3_detail

#endif
