/*
 * Exposes the generated tables as spans and searches Table 2 by K'. Both searches require the rows
 * to be sorted by ascending k_prime.
 */
#include "raptorq/tables.hpp"

#include <algorithm>

#include "raptorq/tables_data.hpp"

namespace quillmere::raptorq {

std::span<const SystematicRow> table2() {
  return tables::kTable2;
}

const SystematicRow* systematic_row_for(std::uint32_t k) {
  auto rows = table2();
  // The first row with k_prime >= k, so a k between two table values rounds up to the larger K'.
  auto it = std::lower_bound(rows.begin(), rows.end(), k,
                             [](const SystematicRow& r, std::uint32_t v) { return r.k_prime < v; });
  return it == rows.end() ? nullptr : &*it;
}

std::uint32_t largest_k_prime_at_most(std::uint64_t limit) {
  auto rows = table2();
  // upper_bound finds the first row above the limit, so the row before it is the largest not
  // above. At begin, no row qualifies.
  auto it = std::upper_bound(rows.begin(), rows.end(), limit,
                             [](std::uint64_t v, const SystematicRow& r) { return v < r.k_prime; });
  return it == rows.begin() ? 0 : std::prev(it)->k_prime;
}

std::span<const std::uint32_t, 256> rand_table(int index) {
  switch (index) {
    case 0:
      return tables::kV0;
    case 1:
      return tables::kV1;
    case 2:
      return tables::kV2;
    // Any index other than 0, 1 or 2 yields V3.
    default:
      return tables::kV3;
  }
}

std::span<const std::uint32_t> degree_distribution() {
  return tables::kDegree;
}

}  // namespace quillmere::raptorq
