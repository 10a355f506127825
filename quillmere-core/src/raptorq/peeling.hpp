#pragma once
// The first phase of inactivation decoding (RFC 6330 section 5.4.2.2): the sparse rows of the
// constraint matrix and the peeling that picks pivot rows and inactive columns.

#include <cstdint>
#include <span>
#include <vector>

#include "raptorq/code_params.hpp"

namespace quillmere::raptorq {

inline constexpr std::uint8_t kActive = 0, kPivot = 1, kInactive = 2;

// The LDPC and LT rows of A as column lists (the H HDPC rows are present but empty: they are
// dense and handled apart), rows in constraint order: S LDPC, H HDPC, then one per ISI.
struct SparseRows {
  std::vector<std::uint32_t> start;  // M + 1 offsets into cols
  std::vector<std::uint32_t> cols;
  std::span<const std::uint32_t> row(std::size_t r) const {
    return {cols.data() + start[r], cols.data() + start[r + 1]};
  }
};
SparseRows build_rows(const CodeParams& cp, std::span<const std::uint32_t> isis);

// The pivot sequence and the inactive columns. Each pivot row's original row holds its pivot
// column, earlier pivot columns and inactive columns only.
struct Peeling {
  std::vector<std::uint32_t> pivot_rows, pivot_cols;
  std::vector<std::uint32_t> inactive_cols;
  std::vector<std::uint8_t> col_state;  // per column: kActive (never at the end), kPivot, kInactive
  std::vector<std::uint32_t> col_index;    // pivot order or inactive index, by state
  std::vector<std::uint8_t> row_is_pivot;  // per row
};
// Rows of least active degree first (never an HDPC row); a row's other active columns become
// inactive. Columns no row reaches end inactive too.
Peeling peel(const CodeParams& cp, const SparseRows& a, std::size_t m);

}  // namespace quillmere::raptorq
