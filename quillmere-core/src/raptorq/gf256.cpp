/*
 * Implements GF(256) arithmetic and the row kernels the solver uses. A lazily built table set
 * holds exp/log, the full product table, and for each constant its split-nibble tables and a
 * GF2P8AFFINEQB matrix. Each vector kernel processes whole registers and hands leftover bytes to a
 * narrower kernel, the portable loop or a masked tail. Kernel sets are bundled per ISA into
 * Kernels, and best() probes the CPU once and caches the fastest supported set, which the header's
 * inline wrappers then call.
 */
#include "raptorq/gf256.hpp"

#if defined(__x86_64__) || defined(__i386__)
#define QM_GF_X86 1
#include <immintrin.h>
#elif defined(__aarch64__)
#define QM_GF_NEON 1
#include <arm_neon.h>
#if defined(__linux__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif
#endif

#include <algorithm>
#include <array>
#include <cstring>

namespace quillmere::raptorq::gf {

namespace {

struct Tables {
  // exp holds alpha^i twice over, so exp[log a + log b], whose index is at most 254 + 254 = 508,
  // needs no reduction mod 255.
  std::array<std::uint8_t, 510> exp{};
  std::array<std::uint8_t, 256> log{};
  // Row 0 and column 0 stay zero from value initialization, because the fill loop below starts at
  // 1 and log has no meaningful entry for 0.
  std::array<std::array<std::uint8_t, 256>, 256> mul{};
  // Split-nibble tables per constant: c*x = lo[x & 15] ^ hi[x >> 4].
  alignas(16) std::array<std::array<std::uint8_t, 32>, 256> nibbles{};
  std::array<std::uint64_t, 256> affine{};  // GF2P8AFFINEQB matrix per constant
  // Generates powers of alpha = 2 by shifting, XORing with 0x11D (the header's field polynomial)
  // whenever bit 8 is set. The 255 steps visit each nonzero element once, so log is the inverse of
  // exp.
  Tables() {
    unsigned v = 1;
    for (int i = 0; i < 255; ++i) {
      exp[i] = exp[i + 255] = static_cast<std::uint8_t>(v);
      log[v] = static_cast<std::uint8_t>(i);
      v <<= 1;
      if (v & 0x100) v ^= 0x11D;
    }
    for (int a = 1; a < 256; ++a)
      for (int b = 1; b < 256; ++b) mul[a][b] = exp[log[a] + log[b]];
    for (int c = 0; c < 256; ++c) {
      for (int x = 0; x < 16; ++x) {
        // Low-nibble entry x is c*x and high-nibble entry x is c*(x<<4). By distributivity c*0x13
        // = c*0x03 ^ c*0x10, which for c = 2 is 0x06 ^ 0x20 = 0x26.
        nibbles[c][x] = mul[c][x];
        nibbles[c][16 + x] = mul[c][x << 4];
      }
      affine[c] = affine_matrix(mul[c]);
    }
  }

  // Multiplication by a constant is a linear map over GF(2)^8, which GF2P8AFFINEQB applies with
  // any polynomial (GF2P8MULB would use the AES one). Row i of the matrix (byte 7 - i of the
  // operand) selects the input bits that make output bit i.
  static std::uint64_t affine_matrix(const std::array<std::uint8_t, 256>& row_of_c) {
    // For each output bit i, the row gets bit k when c*(1<<k) has bit i set, because a product is
    // the XOR of c times each set input bit. For c = 1, the row for bit i is just 1<<i, placed in
    // byte 7 - i.
    std::uint64_t m = 0;
    for (int i = 0; i < 8; ++i) {
      std::uint64_t row = 0;
      for (int k = 0; k < 8; ++k)
        if ((row_of_c[1u << k] >> i) & 1) row |= 1u << k;
      m |= row << (8 * (7 - i));
    }
    return m;
  }
};

// Built on first use as a function-local static, whose initialization C++ makes thread-safe; every
// kernel and scalar function reaches the tables through here.
const Tables& tables() {
  static const Tables t;
  return t;
}

// Portable kernels: whole words for XOR, the product table row for multiplication.
void add_portable(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
  // Moves 8 bytes at a time through memcpy, so no alignment or aliasing is assumed, then finishes
  // the rest byte by byte.
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t a, b;
    std::memcpy(&a, dst + i, 8);
    std::memcpy(&b, src + i, 8);
    a ^= b;
    std::memcpy(dst + i, &a, 8);
  }
  for (; i < n; ++i) dst[i] ^= src[i];
}
// Reads src[0] unconditionally, so count must be at least 1. Each output word is accumulated in a
// register and stored once, rather than XORed into dst count times; offset shifts the range in dst
// and in every source alike.
void add_many_portable(std::uint8_t* dst, const std::uint8_t* const* src, std::size_t count,
                       std::size_t offset, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t acc, v;
    std::memcpy(&acc, src[0] + offset + i, 8);
    for (std::size_t s = 1; s < count; ++s) {
      std::memcpy(&v, src[s] + offset + i, 8);
      acc ^= v;
    }
    std::memcpy(dst + offset + i, &acc, 8);
  }
  for (; i < n; ++i) {
    std::uint8_t acc = src[0][offset + i];
    for (std::size_t s = 1; s < count; ++s) acc ^= src[s][offset + i];
    dst[offset + i] = acc;
  }
}
// Each product is one lookup in c's row of the product table, so c = 0 yields zero and c = 1 the
// identity; the header wrappers skip those two values before calling any kernel.
void mul_add_portable(std::uint8_t* dst, const std::uint8_t* src, std::uint8_t c, std::size_t n) {
  const auto& row = tables().mul[c];
  for (std::size_t i = 0; i < n; ++i) dst[i] ^= row[src[i]];
}
void scale_portable(std::uint8_t* dst, std::uint8_t c, std::size_t n) {
  const auto& row = tables().mul[c];
  for (std::size_t i = 0; i < n; ++i) dst[i] = row[dst[i]];
}

// The split-nibble tables of c: 16 bytes low nibble, 16 bytes high nibble.
const std::uint8_t* nibbles(std::uint8_t c) {
  return tables().nibbles[c].data();
}

// The last n - i bytes of a multi-source sum, byte by byte.
void add_many_tail(std::uint8_t* dst, const std::uint8_t* const* src, std::size_t count,
                   std::size_t offset, std::size_t n, std::size_t i) {
  // Shared tail for the SSSE3, AVX2 and NEON multi-source sums, starting at byte i where the
  // vector loop stopped.
  for (; i < n; ++i) {
    std::uint8_t acc = src[0][offset + i];
    for (std::size_t s = 1; s < count; ++s) acc ^= src[s][offset + i];
    dst[offset + i] = acc;
  }
}

#if QM_GF_X86

__attribute__((target("ssse3"))) void add_ssse3(std::uint8_t* dst, const std::uint8_t* src,
                                                std::size_t n) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_xor_si128(a, b));
  }
  // Bytes past the last full 16-byte block go to the word-at-a-time loop.
  add_portable(dst + i, src + i, n - i);
}
__attribute__((target("ssse3"))) void add_many_ssse3(std::uint8_t* dst,
                                                     const std::uint8_t* const* src,
                                                     std::size_t count, std::size_t offset,
                                                     std::size_t n) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i acc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src[0] + offset + i));
    for (std::size_t s = 1; s < count; ++s)
      acc = _mm_xor_si128(acc,
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(src[s] + offset + i)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + offset + i), acc);
  }
  if (i < n) add_many_tail(dst, src, count, offset, n, i);
}
__attribute__((target("ssse3"))) void mul_add_ssse3(std::uint8_t* dst, const std::uint8_t* src,
                                                    std::uint8_t c, std::size_t n) {
  const std::uint8_t* t = nibbles(c);
  // These aligned loads are valid only because the nibble rows are 16-byte aligned.
  const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i*>(t));
  const __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i*>(t + 16));
  const __m128i mask = _mm_set1_epi8(0x0F);
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    // The 64-bit shift moves bits across byte boundaries, so the mask after it is needed to keep
    // only each byte's own high nibble. Masked values are below 16, so PSHUFB never sees the high
    // bit that would zero a lane.
    __m128i p = _mm_xor_si128(_mm_shuffle_epi8(lo, _mm_and_si128(s, mask)),
                              _mm_shuffle_epi8(hi, _mm_and_si128(_mm_srli_epi64(s, 4), mask)));
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_xor_si128(d, p));
  }
  mul_add_portable(dst + i, src + i, c, n - i);
}
__attribute__((target("ssse3"))) void scale_ssse3(std::uint8_t* dst, std::uint8_t c,
                                                  std::size_t n) {
  const std::uint8_t* t = nibbles(c);
  const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i*>(t));
  const __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i*>(t + 16));
  const __m128i mask = _mm_set1_epi8(0x0F);
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    // Same split-nibble product as mul_add_ssse3, but stored over dst instead of XORed into it.
    __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    __m128i p = _mm_xor_si128(_mm_shuffle_epi8(lo, _mm_and_si128(s, mask)),
                              _mm_shuffle_epi8(hi, _mm_and_si128(_mm_srli_epi64(s, 4), mask)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), p);
  }
  scale_portable(dst + i, c, n - i);
}

__attribute__((target("avx2"))) void add_avx2(std::uint8_t* dst, const std::uint8_t* src,
                                              std::size_t n) {
  std::size_t i = 0;
  // Unrolled to two 32-byte vectors per step, then one vector per step, then the portable loop for
  // the last 0 to 31 bytes.
  for (; i + 64 <= n; i += 64) {
    __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
    __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i + 32));
    __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_xor_si256(a0, b0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i + 32), _mm256_xor_si256(a1, b1));
  }
  for (; i + 32 <= n; i += 32) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_xor_si256(a, b));
  }
  add_portable(dst + i, src + i, n - i);
}
__attribute__((target("avx2"))) void add_many_avx2(std::uint8_t* dst,
                                                   const std::uint8_t* const* src,
                                                   std::size_t count, std::size_t offset,
                                                   std::size_t n) {
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256i acc = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src[0] + offset + i));
    for (std::size_t s = 1; s < count; ++s)
      acc = _mm256_xor_si256(
          acc, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src[s] + offset + i)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + offset + i), acc);
  }
  if (i < n) add_many_tail(dst, src, count, offset, n, i);
}
__attribute__((target("avx2"))) inline __m256i mul_avx2(__m256i s, __m256i lo, __m256i hi,
                                                        __m256i mask) {
  // VPSHUFB looks up only within each 128-bit lane, which is why the callers broadcast the 16-byte
  // tables into both halves.
  return _mm256_xor_si256(_mm256_shuffle_epi8(lo, _mm256_and_si256(s, mask)),
                          _mm256_shuffle_epi8(hi, _mm256_and_si256(_mm256_srli_epi64(s, 4), mask)));
}
__attribute__((target("avx2"))) void mul_add_avx2(std::uint8_t* dst, const std::uint8_t* src,
                                                  std::uint8_t c, std::size_t n) {
  const std::uint8_t* t = nibbles(c);
  const __m256i lo =
      _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t)));
  const __m256i hi =
      _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t + 16)));
  const __m256i mask = _mm256_set1_epi8(0x0F);
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i),
                        _mm256_xor_si256(d, mul_avx2(s, lo, hi, mask)));
  }
  mul_add_portable(dst + i, src + i, c, n - i);
}
__attribute__((target("avx2"))) void scale_avx2(std::uint8_t* dst, std::uint8_t c, std::size_t n) {
  const std::uint8_t* t = nibbles(c);
  const __m256i lo =
      _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t)));
  const __m256i hi =
      _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t + 16)));
  const __m256i mask = _mm256_set1_epi8(0x0F);
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), mul_avx2(s, lo, hi, mask));
  }
  scale_portable(dst + i, c, n - i);
}

__attribute__((target("avx512f,avx512bw"))) void add_avx512(std::uint8_t* dst,
                                                            const std::uint8_t* src,
                                                            std::size_t n) {
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    __m512i a = _mm512_loadu_si512(dst + i);
    __m512i b = _mm512_loadu_si512(src + i);
    _mm512_storeu_si512(dst + i, _mm512_xor_si512(a, b));
  }
  // The fewer than 64 leftover bytes go to the AVX2 kernel.
  add_avx2(dst + i, src + i, n - i);
}
__attribute__((target("avx512f,avx512bw,bmi2"))) void add_many_avx512(
    std::uint8_t* dst, const std::uint8_t* const* src, std::size_t count, std::size_t offset,
    std::size_t n) {
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    __m512i acc = _mm512_loadu_si512(src[0] + offset + i);
    for (std::size_t s = 1; s < count; ++s)
      acc = _mm512_xor_si512(acc, _mm512_loadu_si512(src[s] + offset + i));
    _mm512_storeu_si512(dst + offset + i, acc);
  }
  if (i < n) {
    // The mask has the low n - i bits set, with n - i below 64 here, so the masked loads and store
    // touch only the remaining bytes and no scalar tail is needed. For example, 5 leftover bytes
    // give mask 0x1F.
    const __mmask64 k = _bzhi_u64(~0ULL, static_cast<unsigned>(n - i));
    __m512i acc = _mm512_maskz_loadu_epi8(k, src[0] + offset + i);
    for (std::size_t s = 1; s < count; ++s)
      acc = _mm512_xor_si512(acc, _mm512_maskz_loadu_epi8(k, src[s] + offset + i));
    _mm512_mask_storeu_epi8(dst + offset + i, k, acc);
  }
}
__attribute__((target("avx512f,avx512bw,gfni,bmi2"))) void mul_add_gfni(std::uint8_t* dst,
                                                                        const std::uint8_t* src,
                                                                        std::uint8_t c,
                                                                        std::size_t n) {
  // Broadcasts c's 8x8 bit matrix to every 64-bit lane. With an immediate of 0, GF2P8AFFINEQB then
  // maps each byte to exactly c times that byte under the header's polynomial.
  const __m512i m = _mm512_set1_epi64(static_cast<long long>(tables().affine[c]));
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    __m512i s = _mm512_loadu_si512(src + i);
    __m512i d = _mm512_loadu_si512(dst + i);
    _mm512_storeu_si512(dst + i, _mm512_xor_si512(d, _mm512_gf2p8affine_epi64_epi8(s, m, 0)));
  }
  if (i < n) {
    const __mmask64 k = _bzhi_u64(~0ULL, static_cast<unsigned>(n - i));
    __m512i s = _mm512_maskz_loadu_epi8(k, src + i);
    __m512i d = _mm512_maskz_loadu_epi8(k, dst + i);
    _mm512_mask_storeu_epi8(dst + i, k,
                            _mm512_xor_si512(d, _mm512_gf2p8affine_epi64_epi8(s, m, 0)));
  }
}
__attribute__((target("avx512f,avx512bw,gfni,bmi2"))) void scale_gfni(std::uint8_t* dst,
                                                                      std::uint8_t c,
                                                                      std::size_t n) {
  const __m512i m = _mm512_set1_epi64(static_cast<long long>(tables().affine[c]));
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    __m512i s = _mm512_loadu_si512(dst + i);
    _mm512_storeu_si512(dst + i, _mm512_gf2p8affine_epi64_epi8(s, m, 0));
  }
  if (i < n) {
    const __mmask64 k = _bzhi_u64(~0ULL, static_cast<unsigned>(n - i));
    __m512i s = _mm512_maskz_loadu_epi8(k, dst + i);
    _mm512_mask_storeu_epi8(dst + i, k, _mm512_gf2p8affine_epi64_epi8(s, m, 0));
  }
}

// Each set bundles one implementation of every operation for an ISA; the initializer order must
// match the field order of Kernels.
const Kernels kSsse3{Isa::ssse3, add_ssse3, mul_add_ssse3, scale_ssse3, add_many_ssse3};
const Kernels kAvx2{Isa::avx2, add_avx2, mul_add_avx2, scale_avx2, add_many_avx2};
const Kernels kAvx512Gfni{Isa::avx512_gfni, add_avx512, mul_add_gfni, scale_gfni, add_many_avx512};

#endif  // QM_GF_X86

#if QM_GF_NEON

// NEON (Advanced SIMD) is part of every AArch64 core, Apple's included; the same split-nibble
// lookup as SSSE3, with TBL doing the 16-entry table lookups.
void add_neon(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    vst1q_u8(dst + i, veorq_u8(vld1q_u8(dst + i), vld1q_u8(src + i)));
    vst1q_u8(dst + i + 16, veorq_u8(vld1q_u8(dst + i + 16), vld1q_u8(src + i + 16)));
  }
  for (; i + 16 <= n; i += 16) vst1q_u8(dst + i, veorq_u8(vld1q_u8(dst + i), vld1q_u8(src + i)));
  add_portable(dst + i, src + i, n - i);
}
void add_many_neon(std::uint8_t* dst, const std::uint8_t* const* src, std::size_t count,
                   std::size_t offset, std::size_t n) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    uint8x16_t acc = vld1q_u8(src[0] + offset + i);
    for (std::size_t s = 1; s < count; ++s) acc = veorq_u8(acc, vld1q_u8(src[s] + offset + i));
    vst1q_u8(dst + offset + i, acc);
  }
  if (i < n) add_many_tail(dst, src, count, offset, n, i);
}
inline uint8x16_t mul_neon(uint8x16_t s, uint8x16_t lo, uint8x16_t hi) {
  // Unlike the x86 versions, the per-byte shift leaves only the high nibble, so no mask is needed
  // after it; both TBL indices stay below 16.
  return veorq_u8(vqtbl1q_u8(lo, vandq_u8(s, vdupq_n_u8(0x0F))), vqtbl1q_u8(hi, vshrq_n_u8(s, 4)));
}
void mul_add_neon(std::uint8_t* dst, const std::uint8_t* src, std::uint8_t c, std::size_t n) {
  const std::uint8_t* t = nibbles(c);
  const uint8x16_t lo = vld1q_u8(t);
  const uint8x16_t hi = vld1q_u8(t + 16);
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const uint8x16_t p0 = mul_neon(vld1q_u8(src + i), lo, hi);
    const uint8x16_t p1 = mul_neon(vld1q_u8(src + i + 16), lo, hi);
    vst1q_u8(dst + i, veorq_u8(vld1q_u8(dst + i), p0));
    vst1q_u8(dst + i + 16, veorq_u8(vld1q_u8(dst + i + 16), p1));
  }
  for (; i + 16 <= n; i += 16)
    vst1q_u8(dst + i, veorq_u8(vld1q_u8(dst + i), mul_neon(vld1q_u8(src + i), lo, hi)));
  mul_add_portable(dst + i, src + i, c, n - i);
}
void scale_neon(std::uint8_t* dst, std::uint8_t c, std::size_t n) {
  const std::uint8_t* t = nibbles(c);
  const uint8x16_t lo = vld1q_u8(t);
  const uint8x16_t hi = vld1q_u8(t + 16);
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) vst1q_u8(dst + i, mul_neon(vld1q_u8(dst + i), lo, hi));
  scale_portable(dst + i, c, n - i);
}

const Kernels kNeon{Isa::neon, add_neon, mul_add_neon, scale_neon, add_many_neon};

#endif  // QM_GF_NEON

// The fallback set, compiled on every build; kernels returns it for portable and for any ISA not
// built for this architecture.
const Kernels kPortable{Isa::portable, add_portable, mul_add_portable, scale_portable,
                        add_many_portable};

}  // namespace

std::uint8_t mul(std::uint8_t a, std::uint8_t b) {
  return tables().mul[a][b];
}
// Adding 255 before subtracting logs keeps the index in 1..509, inside exp. a = 0 is returned
// first because log has no real entry for zero, and inv(a) is just div(1, a).
std::uint8_t div(std::uint8_t a, std::uint8_t b) {
  if (a == 0) return 0;
  const auto& t = tables();
  return t.exp[t.log[a] + 255 - t.log[b]];
}
std::uint8_t inv(std::uint8_t a) {
  return div(1, a);
}
std::uint8_t alpha_pow(std::uint32_t i) {
  // Reduces i mod 255 because alpha has order 255, so alpha_pow(255) is 1.
  return tables().exp[i % 255];
}

const char* isa_name(Isa isa) {
  switch (isa) {
    case Isa::portable:
      return "portable";
    case Isa::ssse3:
      return "ssse3";
    case Isa::avx2:
      return "avx2";
    case Isa::avx512_gfni:
      return "avx512-gfni";
    case Isa::neon:
      return "neon";
  }
  // Reached only for a value outside the listed enumerators.
  return "?";
}

bool isa_supported(Isa isa) {
#if QM_GF_X86
  // Initializes the CPU model data that __builtin_cpu_supports reads, so the check also works if
  // it runs before static constructors.
  __builtin_cpu_init();
#endif
  switch (isa) {
    case Isa::portable:
      return true;
#if QM_GF_X86
    case Isa::ssse3:
      return __builtin_cpu_supports("ssse3");
    case Isa::avx2:
      return __builtin_cpu_supports("avx2");
    case Isa::avx512_gfni:
      // The GFNI set also needs AVX-512BW for the byte-masked loads and stores and BMI2 for the
      // BZHI used in the tails.
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("gfni") && __builtin_cpu_supports("bmi2");
#endif
#if QM_GF_NEON
    case Isa::neon:
#if defined(__linux__)
      // On Linux, Advanced SIMD is reported through the HWCAP_ASIMD bit of the auxiliary vector.
      return (getauxval(AT_HWCAP) & HWCAP_ASIMD) != 0;
#else
      return true;  // every AArch64 core of Apple and Windows has Advanced SIMD
#endif
#endif
    // Any ISA belonging to the other architecture family is unsupported.
    default:
      return false;
  }
}

// Touches the tables first, so the one-time build happens when a set is picked rather than inside
// the first kernel call.
const Kernels& kernels(Isa isa) {
  (void)tables();
  switch (isa) {
#if QM_GF_X86
    case Isa::ssse3:
      return kSsse3;
    case Isa::avx2:
      return kAvx2;
    case Isa::avx512_gfni:
      return kAvx512Gfni;
#endif
#if QM_GF_NEON
    case Isa::neon:
      return kNeon;
#endif
    default:
      return kPortable;
  }
}

const Kernels& best() {
  // Tried from fastest to slowest. The choice is made on the first call and cached in a static, so
  // later wrapper calls cost only an indirect call.
  static const Kernels& chosen = []() -> const Kernels& {
    for (Isa isa : {Isa::avx512_gfni, Isa::avx2, Isa::ssse3, Isa::neon})
      if (isa_supported(isa)) return kernels(isa);
    return kernels(Isa::portable);
  }();
  return chosen;
}

}  // namespace quillmere::raptorq::gf
