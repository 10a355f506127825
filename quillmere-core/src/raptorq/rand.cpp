/*
 * Implements the RFC 6330 generators: rq_rand mixes the bytes of y, each offset by i, through the
 * four random tables and reduces modulo m; rq_degree maps a 20-bit value to an LT degree; rq_tuple
 * derives from one internal symbol ID the six values that shape that symbol's row.
 */
#include "raptorq/rand.hpp"

#include "raptorq/tables.hpp"

namespace quillmere::raptorq {

std::uint32_t rq_rand(std::uint32_t y, std::uint32_t i, std::uint32_t m) {
  // Each byte of y, shifted by i modulo 256, indexes its own table; m must be nonzero for the
  // final modulo.
  const std::uint32_t x0 = (y + i) & 0xFF;
  const std::uint32_t x1 = ((y >> 8) + i) & 0xFF;
  const std::uint32_t x2 = ((y >> 16) + i) & 0xFF;
  const std::uint32_t x3 = ((y >> 24) + i) & 0xFF;
  return (rand_table(0)[x0] ^ rand_table(1)[x1] ^ rand_table(2)[x2] ^ rand_table(3)[x3]) % m;
}

std::uint32_t rq_degree(std::uint32_t v, std::uint32_t w) {
  const auto f = degree_distribution();
  std::uint32_t d = 1;
  while (d < f.size() - 1 && !(f[d - 1] <= v && v < f[d])) ++d;
  return d < w - 2 ? d : w - 2;
}

Tuple rq_tuple(const CodeParams& cp, std::uint32_t x) {
  std::uint32_t a_mul = 53591 + cp.j * 997;
  // An odd multiplier makes x -> x * a_mul a bijection modulo 2^32, so distinct IDs give distinct
  // y.
  if (a_mul % 2 == 0) ++a_mul;
  const std::uint32_t b_add = 10267 * (cp.j + 1);
  const std::uint32_t y = b_add + x * a_mul;  // modulo 2^32 by unsigned wrap-around
  Tuple t;
  const std::uint32_t v = rq_rand(y, 0, 1u << 20);
  t.d = rq_degree(v, cp.w);
  t.a = 1 + rq_rand(y, 1, cp.w - 1);
  t.b = rq_rand(y, 2, cp.w);
  // These last three draw from x itself, not from y.
  t.d1 = t.d < 4 ? 2 + rq_rand(x, 3, 2) : 2;
  t.a1 = 1 + rq_rand(x, 4, cp.p1 - 1);
  t.b1 = rq_rand(x, 5, cp.p1);
  return t;
}

}  // namespace quillmere::raptorq
