/*
 * Derives one block's code sizes from its systematic-table row and lists the nonzero columns of
 * the constraint rows. The LT rows step through the W LT columns, then through the P permanently
 * inactive columns after them. The LDPC rows come out as sorted, duplicate-free column lists.
 */
#include "raptorq/constraint.hpp"

#include <algorithm>

#include "raptorq/rand.hpp"
#include "raptorq/tables.hpp"

namespace quillmere::raptorq {

namespace {
bool is_prime(std::uint32_t n) {
  if (n < 2) return false;
  for (std::uint32_t d = 2; d * d <= n; ++d)
    if (n % d == 0) return false;
  return true;
}
}  // namespace

CodeParams CodeParams::for_source_symbols(std::uint32_t k) {
  CodeParams cp;
  const SystematicRow* row = k == 0 ? nullptr : systematic_row_for(k);
  if (!row) return cp;
  cp.k_prime = row->k_prime;
  cp.j = row->j;
  cp.s = row->s;
  cp.h = row->h;
  cp.w = row->w;
  cp.l = cp.k_prime + cp.s + cp.h;
  cp.p = cp.l - cp.w;
  cp.p1 = cp.p;
  while (!is_prime(cp.p1)) ++cp.p1;
  cp.b = cp.w - cp.s;
  return cp;
}

void lt_columns(const CodeParams& cp, std::uint32_t x, std::vector<std::uint32_t>& cols) {
  const Tuple t = rq_tuple(cp, x);
  std::uint32_t b = t.b;
  cols.push_back(b);
  for (std::uint32_t j = 1; j < t.d; ++j) {
    b = (b + t.a) % cp.w;
    cols.push_back(b);
  }
  std::uint32_t b1 = t.b1;
  while (b1 >= cp.p) b1 = (b1 + t.a1) % cp.p1;
  cols.push_back(cp.w + b1);
  for (std::uint32_t j = 1; j < t.d1; ++j) {
    b1 = (b1 + t.a1) % cp.p1;
    while (b1 >= cp.p) b1 = (b1 + t.a1) % cp.p1;
    cols.push_back(cp.w + b1);
  }
}

std::vector<std::vector<std::uint32_t>> ldpc_rows(const CodeParams& cp) {
  std::vector<std::vector<std::uint32_t>> rows(cp.s);
  for (std::uint32_t i = 0; i < cp.b; ++i) {
    // The step a grows by one for every S columns, spreading each column's three ones over
    // different rows.
    const std::uint32_t a = 1 + i / cp.s;
    std::uint32_t b = i % cp.s;
    rows[b].push_back(i);
    b = (b + a) % cp.s;
    rows[b].push_back(i);
    b = (b + a) % cp.s;
    rows[b].push_back(i);
  }
  for (std::uint32_t i = 0; i < cp.s; ++i) {
    // Each LDPC row also holds its own LDPC symbol at B+i and two neighbouring inactive columns,
    // wrapping modulo P.
    rows[i].push_back(cp.b + i);
    rows[i].push_back(cp.w + i % cp.p);
    rows[i].push_back(cp.w + (i + 1) % cp.p);
  }
  // A column whose three LDPC positions coincide sets a single 1 (the RFC assigns, never adds).
  for (auto& r : rows) {
    std::sort(r.begin(), r.end());
    r.erase(std::unique(r.begin(), r.end()), r.end());
  }
  return rows;
}

MtPair hdpc_mt_rows(const CodeParams& cp, std::uint32_t j) {
  const std::uint32_t first = rq_rand(j + 1, 6, cp.h);
  // Adding one to the drawn offset keeps the second row apart from the first.
  const std::uint32_t second = (first + rq_rand(j + 1, 7, cp.h - 1) + 1) % cp.h;
  return {first, second};
}

}  // namespace quillmere::raptorq
