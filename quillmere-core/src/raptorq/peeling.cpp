/*
 * Prepares the first phase of inactivation decoding. build_rows lays out the constraint matrix as
 * compressed sparse rows: S LDPC rows, H empty HDPC rows and one LT row per received ISI. peel
 * then greedily picks pivots among the first W columns while every other column becomes inactive.
 * Its result records each column's state and index, the pivot rows and columns in pivot order, and
 * the inactive columns for the dense elimination that follows.
 */
#include "raptorq/peeling.hpp"

#include <algorithm>

#include "raptorq/constraint.hpp"

namespace quillmere::raptorq {

// Row r's columns are cols[start[r], start[r+1]), so start ends with m+1 entries; the cols
// reservation is only a size estimate.
SparseRows build_rows(const CodeParams& cp, std::span<const std::uint32_t> isis) {
  SparseRows a;
  const std::size_t m = cp.s + cp.h + isis.size();
  a.start.reserve(m + 1);
  a.cols.reserve(cp.s * 4 + cp.b * 3 + isis.size() * 8);
  a.start.push_back(0);
  for (const auto& r : ldpc_rows(cp)) {
    a.cols.insert(a.cols.end(), r.begin(), r.end());
    a.start.push_back(static_cast<std::uint32_t>(a.cols.size()));
  }
  for (std::uint32_t h = 0; h < cp.h; ++h) a.start.push_back(a.start.back());  // HDPC: dense
  for (std::uint32_t isi : isis) {
    lt_columns(cp, isi, a.cols);
    a.start.push_back(static_cast<std::uint32_t>(a.cols.size()));
  }
  return a;
}

// m is the number of rows of a to consider. Columns W..L-1 start inactive, so only the first W
// columns can become pivots, and col_index holds a position in inactive_cols or pivot_rows
// depending on state.
Peeling peel(const CodeParams& cp, const SparseRows& a, std::size_t m) {
  const std::uint32_t w = cp.w;
  Peeling pl;
  pl.col_state.assign(cp.l, kActive);
  pl.col_index.assign(cp.l, 0);
  pl.row_is_pivot.assign(m, 0);
  for (std::uint32_t c = w; c < cp.l; ++c) {
    pl.col_state[c] = kInactive;
    pl.col_index[c] = static_cast<std::uint32_t>(pl.inactive_cols.size());
    pl.inactive_cols.push_back(c);
  }

  // Rows of each active column (LDPC and LT rows only; HDPC rows never pivot).
  std::vector<std::uint32_t> col_start(w + 1, 0), col_rows;
  std::vector<std::uint32_t> deg(m, 0);
  // Transposes the active part into column lists in three passes: count per column, prefix-sum
  // into col_start, then fill. Counts of 2, 1 and 3 give col_start 0, 2, 3, 6.
  for (std::size_t r = 0; r < m; ++r)
    for (std::uint32_t c : a.row(r))
      if (c < w) {
        ++col_start[c + 1];
        ++deg[r];
      }
  for (std::uint32_t c = 0; c < w; ++c) col_start[c + 1] += col_start[c];
  col_rows.resize(col_start[w]);
  {
    std::vector<std::uint32_t> fill(col_start.begin(), col_start.end() - 1);
    for (std::size_t r = 0; r < m; ++r)
      for (std::uint32_t c : a.row(r))
        if (c < w) col_rows[fill[c]++] = static_cast<std::uint32_t>(r);
  }

  // Rows by their number of active columns; stale entries are skipped when popped.
  std::uint32_t max_deg = 0;
  for (auto d : deg) max_deg = std::max(max_deg, d);
  std::vector<std::vector<std::uint32_t>> buckets(max_deg + 1);
  for (std::size_t r = 0; r < m; ++r)
    if (deg[r] > 0) buckets[deg[r]].push_back(static_cast<std::uint32_t>(r));
  // Starts at 1 because rows with no active column are never put in a bucket.
  std::uint32_t min_deg = 1;

  // Retiring column c lowers the degree of each non-pivot row that contains it. Such a row is
  // re-bucketed at its new degree, leaving its old entry stale; a row that reaches degree 0 is
  // dropped.
  auto retire_column = [&](std::uint32_t c) {
    for (std::uint32_t k = col_start[c]; k < col_start[c + 1]; ++k) {
      const std::uint32_t r = col_rows[k];
      if (pl.row_is_pivot[r]) continue;
      if (--deg[r] > 0) {
        buckets[deg[r]].push_back(r);
        min_deg = std::min(min_deg, deg[r]);
      }
    }
  };

  for (;;) {
    std::uint32_t row = UINT32_MAX;
    // Pops from the lowest nonempty degree, discarding entries whose row has since pivoted or
    // changed degree; the search ends once min_deg passes max_deg with no row found.
    while (min_deg <= max_deg && row == UINT32_MAX) {
      auto& b = buckets[min_deg];
      while (!b.empty()) {
        const std::uint32_t r = b.back();
        b.pop_back();
        if (!pl.row_is_pivot[r] && deg[r] == min_deg) {
          row = r;
          break;
        }
      }
      if (row == UINT32_MAX) ++min_deg;
    }
    if (row == UINT32_MAX) break;

    // The first active column becomes the pivot; the row's other active columns go inactive.
    std::uint32_t pivot_col = UINT32_MAX;
    pl.row_is_pivot[row] = 1;
    for (std::uint32_t c : a.row(row)) {
      if (c >= w || pl.col_state[c] != kActive) continue;
      if (pivot_col == UINT32_MAX) {
        pivot_col = c;
        continue;
      }
      pl.col_state[c] = kInactive;
      pl.col_index[c] = static_cast<std::uint32_t>(pl.inactive_cols.size());
      pl.inactive_cols.push_back(c);
      retire_column(c);
    }
    pl.col_state[pivot_col] = kPivot;
    pl.col_index[pivot_col] = static_cast<std::uint32_t>(pl.pivot_rows.size());
    pl.pivot_rows.push_back(row);
    pl.pivot_cols.push_back(pivot_col);
    retire_column(pivot_col);
  }
  // Columns no sparse row reaches are left to the dense part (the HDPC rows cover them).
  for (std::uint32_t c = 0; c < w; ++c)
    if (pl.col_state[c] == kActive) {
      pl.col_state[c] = kInactive;
      pl.col_index[c] = static_cast<std::uint32_t>(pl.inactive_cols.size());
      pl.inactive_cols.push_back(c);
    }
  return pl;
}

}  // namespace quillmere::raptorq
