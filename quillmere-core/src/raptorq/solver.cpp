// Inactivation decoding, arranged so that symbol work stays proportional to the sparse rows:
//
// 1. Peeling with inactivation (the RFC's first phase) only chooses an order: pivot rows with
//    their pivot columns, and the inactive columns. A row's part in the still-active columns
//    never grows, so no row operation is needed to choose that order.
// 2. Each pivot row, written with its earlier pivots substituted, expresses its pivot column as
//    a symbol plus a binary combination of inactive columns. The remaining rows (and the HDPC
//    rows, through the MT * GAMMA structure) are reduced with these expressions to a small
//    dense system over the inactive columns, which is solved by Gaussian elimination.
// 3. With the inactive columns known, every pivot column follows from its original sparse row,
//    in pivot order.
//
// The intermediate symbols are unique when A has full rank, so any elimination order gives the
// same result as the RFC's.

#include "raptorq/solver.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "raptorq/constraint.hpp"
#include "raptorq/gf256.hpp"
#include "raptorq/peeling.hpp"

namespace quillmere::raptorq {

namespace {

class BitRows {
 public:
  BitRows(std::size_t rows, std::size_t bits) : words_((bits + 63) / 64), data_(rows * words_) {}
  std::uint64_t* row(std::size_t r) { return data_.data() + r * words_; }
  std::size_t words() const { return words_; }
  static bool get(const std::uint64_t* row, std::size_t k) { return (row[k >> 6] >> (k & 63)) & 1; }
  static void flip(std::uint64_t* row, std::size_t k) { row[k >> 6] ^= 1ULL << (k & 63); }
  void xor_into(std::uint64_t* dst, const std::uint64_t* src) const {
    for (std::size_t i = 0; i < words_; ++i) dst[i] ^= src[i];
  }

 private:
  std::size_t words_;
  std::vector<std::uint64_t> data_;
};

// Adds each set bit of `bits` (one per inactive column) as a 1 into the byte vector `dst`,
// which holds 64 bytes per word. Eight bits at a time through a table of their byte forms.
void add_bits(std::uint8_t* dst, const std::uint64_t* bits, std::size_t words) {
  static const auto spread = [] {
    std::array<std::uint64_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b)
      for (unsigned k = 0; k < 8; ++k)
        if ((b >> k) & 1) t[b] |= 1ULL << (8 * k);
    return t;
  }();
  for (std::size_t wi = 0; wi < words; ++wi) {
    const std::uint64_t v = bits[wi];
    if (v == 0) continue;
    for (unsigned k = 0; k < 8; ++k) {
      const unsigned b = static_cast<unsigned>(v >> (8 * k)) & 0xFF;
      if (b == 0) continue;
      std::uint64_t x;
      std::memcpy(&x, dst + wi * 64 + 8 * k, 8);
      x ^= spread[b];
      std::memcpy(dst + wi * 64 + 8 * k, &x, 8);
    }
  }
}

// A list of row sums (dst = src_0 ^ src_1 ^ ...), gathered first and then run in order with
// the multi-source kernel, so each destination is written once.
class RowSums {
 public:
  void begin(std::uint8_t* dst, const std::uint8_t* first) {
    dst_.push_back(dst);
    start_.push_back(static_cast<std::uint32_t>(src_.size()));
    src_.push_back(first);
  }
  void add(const std::uint8_t* src) { src_.push_back(src); }
  void clear() {
    dst_.clear();
    start_.clear();
    src_.clear();
  }
  void run(std::size_t t) const {
    const gf::Kernels& k = gf::best();
    const std::size_t n = dst_.size();
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t from = start_[i];
      const std::uint32_t to = i + 1 < n ? start_[i + 1] : static_cast<std::uint32_t>(src_.size());
      k.add_many(dst_[i], src_.data() + from, to - from, 0, t);
    }
  }

 private:
  std::vector<std::uint8_t*> dst_;
  std::vector<std::uint32_t> start_;
  std::vector<const std::uint8_t*> src_;
};

// Gauss-Jordan elimination over GF(256) of `rows` equations (coefficients over `n` unknowns and
// a symbol each). Returns, for each unknown, the row that now holds its value, or an empty
// vector when the rows do not determine all unknowns.
std::vector<std::size_t> solve_dense(std::vector<std::vector<std::uint8_t>>& coef,
                                     std::vector<std::uint8_t*>& sym, std::size_t n,
                                     std::size_t width) {
  const std::size_t rows = coef.size();
  if (rows < n) return {};
  std::vector<std::size_t> order(rows);
  for (std::size_t r = 0; r < rows; ++r) order[r] = r;
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t found = rows;
    for (std::size_t i = k; i < rows; ++i)
      if (coef[order[i]][k] != 0) {
        found = i;
        break;
      }
    if (found == rows) return {};
    std::swap(order[k], order[found]);
    const std::size_t p = order[k];
    const std::uint8_t f = gf::inv(coef[p][k]);
    if (f != 1) {
      gf::scale(coef[p].data() + k, f, n - k);
      gf::scale(sym[p], f, width);
    }
    for (std::size_t i = 0; i < rows; ++i) {
      const std::size_t q = order[i];
      if (q == p || coef[q][k] == 0) continue;
      const std::uint8_t g = coef[q][k];
      gf::mul_add(coef[q].data() + k, coef[p].data() + k, g, n - k);
      gf::mul_add(sym[q], sym[p], g, width);
    }
  }
  order.resize(n);
  return order;
}

}  // namespace

bool solve(const CodeParams& cp, std::span<const std::uint32_t> isis,
           std::span<const std::uint8_t* const> symbols, SymbolBuffer& out, SolveStats* stats) {
  const std::size_t t = out.width();
  const std::size_t m = cp.s + cp.h + isis.size();
  if (isis.size() < cp.k_prime || symbols.size() != isis.size() || out.rows() != cp.l) return false;
  // The right-hand side of row r as given: zero for the LDPC and HDPC constraints.
  const std::vector<std::uint8_t> zero(t, 0);
  auto given = [&](std::size_t r) -> const std::uint8_t* {
    return r < cp.s + cp.h ? zero.data() : symbols[r - cp.s - cp.h];
  };
  const SparseRows a = build_rows(cp, isis);
  const Peeling pl = peel(cp, a, m);
  const std::size_t u = pl.inactive_cols.size();
  const std::size_t npiv = pl.pivot_rows.size();
  if (stats) stats->inactive = static_cast<std::uint32_t>(u);

  // Pivot expressions: out[c] holds the symbol part, piv_bits the inactive part.
  BitRows piv_bits(npiv, u);
  RowSums sums;
  for (std::size_t pi = 0; pi < npiv; ++pi) {
    const std::uint32_t r = pl.pivot_rows[pi], pc = pl.pivot_cols[pi];
    std::uint64_t* bits = piv_bits.row(pi);
    sums.begin(out.row(pc), given(r));
    for (std::uint32_t c : a.row(r)) {
      if (c == pc) continue;
      if (pl.col_state[c] == kInactive) {
        BitRows::flip(bits, pl.col_index[c]);
      } else {
        piv_bits.xor_into(bits, piv_bits.row(pl.col_index[c]));
        sums.add(out.row(c));
      }
    }
  }

  // The other sparse rows reduced to the inactive columns.
  std::vector<std::uint32_t> rest;
  for (std::size_t r = 0; r < m; ++r)
    if (!pl.row_is_pivot[r] && (r < cp.s || r >= cp.s + cp.h))
      rest.push_back(static_cast<std::uint32_t>(r));
  BitRows rest_bits(rest.size(), u);
  SymbolBuffer rest_sym(rest.size(), t, SymbolBuffer::uninitialized);
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const std::uint32_t r = rest[i];
    std::uint64_t* bits = rest_bits.row(i);
    sums.begin(rest_sym.row(i), given(r));
    for (std::uint32_t c : a.row(r)) {
      if (pl.col_state[c] == kInactive) {
        BitRows::flip(bits, pl.col_index[c]);
      } else {
        rest_bits.xor_into(bits, piv_bits.row(pl.col_index[c]));
        sums.add(out.row(c));
      }
    }
  }
  sums.run(t);

  // HDPC rows: sum over columns j < K'+S of (MT * GAMMA)[h][j] times column j's expression,
  // by Horner's rule along GAMMA: z_j = alpha * z_{j-1} + expr_j, row h += MT[h][j] * z_j.
  const std::uint32_t ks = cp.k_prime + cp.s;
  const std::size_t u_padded = piv_bits.words() * 64;  // room for add_bits
  std::vector<std::vector<std::uint8_t>> hdpc_coef(cp.h, std::vector<std::uint8_t>(u_padded, 0));
  SymbolBuffer hdpc_sym(cp.h, t);
  {
    std::vector<std::uint8_t> zc(u_padded, 0), zs(t, 0);
    for (std::uint32_t j = 0; j < ks; ++j) {
      gf::scale(zc.data(), 2, u);
      gf::scale(zs.data(), 2, t);
      if (pl.col_state[j] == kInactive) {
        zc[pl.col_index[j]] ^= 1;
      } else {
        add_bits(zc.data(), piv_bits.row(pl.col_index[j]), piv_bits.words());
        gf::add(zs.data(), out.row(j), t);
      }
      if (j + 1 < ks) {
        const MtPair mt = hdpc_mt_rows(cp, j);
        for (std::uint32_t h : {mt.first, mt.second}) {
          gf::add(hdpc_coef[h].data(), zc.data(), u);
          gf::add(hdpc_sym.row(h), zs.data(), t);
        }
      } else {
        for (std::uint32_t h = 0; h < cp.h; ++h) {
          gf::mul_add(hdpc_coef[h].data(), zc.data(), gf::alpha_pow(h), u);
          gf::mul_add(hdpc_sym.row(h), zs.data(), gf::alpha_pow(h), t);
        }
      }
    }
    for (std::uint32_t h = 0; h < cp.h; ++h) hdpc_coef[h][pl.col_index[ks + h]] ^= 1;
  }

  // Binary Gauss-Jordan on the reduced sparse rows; columns none of them can pivot are left to
  // the HDPC rows and any leftover binary rows.
  std::vector<std::int64_t> col_pivot(u, -1);  // index into rest
  std::vector<std::uint8_t> used(rest.size(), 0);
  std::vector<std::uint32_t> deferred;
  for (std::size_t k = 0; k < u; ++k) {
    std::size_t p = rest.size();
    for (std::size_t i = 0; i < rest.size(); ++i)
      if (!used[i] && BitRows::get(rest_bits.row(i), k)) {
        p = i;
        break;
      }
    if (p == rest.size()) {
      deferred.push_back(static_cast<std::uint32_t>(k));
      continue;
    }
    used[p] = 1;
    col_pivot[k] = static_cast<std::int64_t>(p);
    const std::uint64_t* pb = rest_bits.row(p);
    const std::uint8_t* ps = rest_sym.row(p);
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (i == p || !BitRows::get(rest_bits.row(i), k)) continue;
      rest_bits.xor_into(rest_bits.row(i), pb);
      gf::add(rest_sym.row(i), ps, t);
    }
  }
  // Eliminate the binary pivots from the HDPC rows.
  std::vector<std::uint8_t> expanded(u_padded);
  for (std::size_t k = 0; k < u; ++k) {
    if (col_pivot[k] < 0) continue;
    const auto p = static_cast<std::size_t>(col_pivot[k]);
    bool expanded_ready = false;
    for (std::uint32_t h = 0; h < cp.h; ++h) {
      const std::uint8_t g = hdpc_coef[h][k];
      if (g == 0) continue;
      if (!expanded_ready) {
        std::fill(expanded.begin(), expanded.end(), 0);
        add_bits(expanded.data(), rest_bits.row(p), rest_bits.words());
        expanded_ready = true;
      }
      gf::mul_add(hdpc_coef[h].data(), expanded.data(), g, u);
      gf::mul_add(hdpc_sym.row(h), rest_sym.row(p), g, t);
    }
  }
  // The dense system over the deferred columns.
  if (!deferred.empty()) {
    std::vector<std::vector<std::uint8_t>> coef;
    std::vector<std::uint8_t*> sym;
    for (std::uint32_t h = 0; h < cp.h; ++h) {
      std::vector<std::uint8_t> row(deferred.size());
      for (std::size_t d = 0; d < deferred.size(); ++d) row[d] = hdpc_coef[h][deferred[d]];
      coef.push_back(std::move(row));
      sym.push_back(hdpc_sym.row(h));
    }
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (used[i]) continue;
      std::vector<std::uint8_t> row(deferred.size());
      bool any = false;
      for (std::size_t d = 0; d < deferred.size(); ++d) {
        row[d] = BitRows::get(rest_bits.row(i), deferred[d]);
        any |= row[d] != 0;
      }
      if (!any) continue;
      coef.push_back(std::move(row));
      sym.push_back(rest_sym.row(i));
    }
    const auto order = solve_dense(coef, sym, deferred.size(), t);
    if (order.empty()) return false;
    for (std::size_t d = 0; d < deferred.size(); ++d)
      std::memcpy(out.row(pl.inactive_cols[deferred[d]]), sym[order[d]], t);
  }
  // Binary pivot rows still carry the deferred columns.
  for (std::size_t k = 0; k < u; ++k) {
    if (col_pivot[k] < 0) continue;
    const auto p = static_cast<std::size_t>(col_pivot[k]);
    std::uint8_t* dst = out.row(pl.inactive_cols[k]);
    std::memcpy(dst, rest_sym.row(p), t);
    for (std::uint32_t d : deferred)
      if (BitRows::get(rest_bits.row(p), d)) gf::add(dst, out.row(pl.inactive_cols[d]), t);
  }

  // Pivot columns from their original rows, in pivot order.
  sums.clear();
  for (std::size_t pi = 0; pi < npiv; ++pi) {
    const std::uint32_t r = pl.pivot_rows[pi], pc = pl.pivot_cols[pi];
    sums.begin(out.row(pc), given(r));
    for (std::uint32_t c : a.row(r))
      if (c != pc) sums.add(out.row(c));
  }
  sums.run(t);
  return true;
}

void lt_encode(const CodeParams& cp, const SymbolBuffer& intermediate, std::uint32_t isi,
               std::uint8_t* dst) {
  std::vector<std::uint32_t> cols;
  cols.reserve(40);
  lt_columns(cp, isi, cols);
  const std::uint8_t* srcs[64];
  for (std::size_t i = 0; i < cols.size(); ++i) srcs[i] = intermediate.row(cols[i]);
  gf::add_many(dst, srcs, cols.size(), intermediate.width());
}

}  // namespace quillmere::raptorq
