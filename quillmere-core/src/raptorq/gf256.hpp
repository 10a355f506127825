#pragma once
// GF(256) arithmetic of RFC 6330 section 5.7 (polynomial x^8 + x^4 + x^3 + x^2 + 1) and the row
// operations the solver spends its time in. The vector kernels are chosen once at run time from
// what the CPU offers; every kernel set can also be asked for by name so tests cover them all.
// Only the sets of the architecture the library was built for are ever supported.

#include <cstddef>
#include <cstdint>

namespace quillmere::raptorq::gf {

std::uint8_t mul(std::uint8_t a, std::uint8_t b);
std::uint8_t div(std::uint8_t a, std::uint8_t b);  // b != 0
std::uint8_t inv(std::uint8_t a);                  // a != 0
std::uint8_t alpha_pow(std::uint32_t i);           // alpha^i, alpha = 2

enum class Isa { portable, ssse3, avx2, avx512_gfni, neon };
const char* isa_name(Isa isa);
bool isa_supported(Isa isa);

struct Kernels {
  Isa isa;
  void (*add)(std::uint8_t* dst, const std::uint8_t* src, std::size_t n);  // dst ^= src
  // dst ^= c * src
  void (*mul_add)(std::uint8_t* dst, const std::uint8_t* src, std::uint8_t c, std::size_t n);
  void (*scale)(std::uint8_t* dst, std::uint8_t c, std::size_t n);  // dst = c * dst
  // Bytes [offset, offset + n) of dst = src[0] ^ ... ^ src[count - 1] (count >= 1), writing
  // dst once: the solver's sparse row sums are bound by memory traffic, not arithmetic.
  void (*add_many)(std::uint8_t* dst, const std::uint8_t* const* src, std::size_t count,
                   std::size_t offset, std::size_t n);
};
// The kernels for `isa` (must be supported), and the best supported set.
const Kernels& kernels(Isa isa);
const Kernels& best();

inline void add(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
  best().add(dst, src, n);
}
inline void add_many(std::uint8_t* dst, const std::uint8_t* const* src, std::size_t count,
                     std::size_t n) {
  best().add_many(dst, src, count, 0, n);
}
inline void mul_add(std::uint8_t* dst, const std::uint8_t* src, std::uint8_t c, std::size_t n) {
  if (c == 0) return;
  if (c == 1) return best().add(dst, src, n);
  best().mul_add(dst, src, c, n);
}
inline void scale(std::uint8_t* dst, std::uint8_t c, std::size_t n) {
  if (c != 1) best().scale(dst, c, n);
}

}  // namespace quillmere::raptorq::gf
