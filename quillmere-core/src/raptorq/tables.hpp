#pragma once
// The numeric tables of RFC 6330: Table 2 (systematic indices and code sizes), the four
// random-number tables V0..V3 and the degree distribution. Generated at build time from the
// shared reference data; these accessors keep the generated header private to this folder.

#include <cstdint>
#include <span>

namespace quillmere::raptorq {

struct SystematicRow {
  std::uint32_t k_prime, j, s, h, w;
};

std::span<const SystematicRow> table2();
// The first row with K' >= k; nullptr when k exceeds the largest K'.
const SystematicRow* systematic_row_for(std::uint32_t k);
// The largest K' of Table 2 not above `limit`; 0 when even the smallest is larger.
std::uint32_t largest_k_prime_at_most(std::uint64_t limit);

std::span<const std::uint32_t, 256> rand_table(int index);  // V0..V3
std::span<const std::uint32_t> degree_distribution();       // f[0..30]

}  // namespace quillmere::raptorq
