#pragma once
// The pseudo-random generator, degree generator and tuple generator of RFC 6330 section 5.3.5.

#include <cstdint>

#include "raptorq/code_params.hpp"

namespace quillmere::raptorq {

// Rand[y, i, m]
std::uint32_t rq_rand(std::uint32_t y, std::uint32_t i, std::uint32_t m);
// Deg[v] for the block's W
std::uint32_t rq_degree(std::uint32_t v, std::uint32_t w);

struct Tuple {
  std::uint32_t d, a, b, d1, a1, b1;
};
// Tuple[K', X] for the internal symbol ID X.
Tuple rq_tuple(const CodeParams& cp, std::uint32_t x);

}  // namespace quillmere::raptorq
