#include "qr/mask.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <mutex>

namespace quillmere::qr_detail {

namespace {

constexpr long kN1 = 3, kN2 = 3, kN3 = 40, kN4 = 10;

bool mask_bit(int mask, int x, int y) {
  switch (mask) {
    case 0:
      return (x + y) % 2 == 0;
    case 1:
      return y % 2 == 0;
    case 2:
      return x % 3 == 0;
    case 3:
      return (x + y) % 3 == 0;
    case 4:
      return (x / 3 + y / 2) % 2 == 0;
    case 5:
      return x * y % 2 + x * y % 3 == 0;
    case 6:
      return (x * y % 2 + x * y % 3) % 2 == 0;
    default:
      return ((x + y) % 2 + x * y % 3) % 2 == 0;
  }
}

std::vector<int> alignment_positions(int version, int size) {
  if (version == 1) return {};
  const int count = version / 7 + 2;
  const int step = version == 32 ? 26 : (version * 4 + count * 2 + 1) / (count * 2 - 2) * 2;
  std::vector<int> pos;
  for (int i = 0, p = size - 7; i < count - 1; ++i, p -= step) pos.insert(pos.begin(), p);
  pos.insert(pos.begin(), 6);
  return pos;
}

// Modules that carry no data: finders, timing, alignment, format and version information.
std::vector<std::uint8_t> function_modules(int version, int size) {
  std::vector<std::uint8_t> f(static_cast<std::size_t>(size) * size, 0);
  auto mark = [&](int x, int y) {
    if (x >= 0 && y >= 0 && x < size && y < size) f[static_cast<std::size_t>(y) * size + x] = 1;
  };
  for (int i = 0; i < size; ++i) mark(6, i), mark(i, 6);
  for (auto [cx, cy] : {std::pair{3, 3}, {size - 4, 3}, {3, size - 4}})
    for (int dy = -4; dy <= 4; ++dy)
      for (int dx = -4; dx <= 4; ++dx) mark(cx + dx, cy + dy);
  const auto align = alignment_positions(version, size);
  const std::size_t n = align.size();
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) {
      if ((i == 0 && j == 0) || (i == 0 && j == n - 1) || (i == n - 1 && j == 0)) continue;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) mark(align[i] + dx, align[j] + dy);
    }
  for (int i = 0; i <= 8; ++i) mark(8, i), mark(i, 8);
  for (int i = 0; i < 8; ++i) mark(size - 1 - i, 8);
  for (int i = 0; i < 8; ++i) mark(8, size - 1 - i);
  if (version >= 7)
    for (int i = 0; i < 18; ++i) mark(size - 11 + i % 3, i / 3), mark(i / 3, size - 11 + i % 3);
  return f;
}

void draw_format_bits(std::vector<std::uint8_t>& m, int size, QrEcc ecc, int mask) {
  static constexpr int kLevelBits[4] = {1, 0, 3, 2};  // L, M, Q, H
  const int data = kLevelBits[static_cast<int>(ecc) & 3] << 3 | mask;
  int rem = data;
  for (int i = 0; i < 10; ++i) rem = (rem << 1) ^ ((rem >> 9) * 0x537);
  const int bits = (data << 10 | rem) ^ 0x5412;
  auto set = [&](int x, int y, int i) {
    m[static_cast<std::size_t>(y) * size + x] = static_cast<std::uint8_t>((bits >> i) & 1);
  };
  for (int i = 0; i <= 5; ++i) set(8, i, i);
  set(8, 7, 6);
  set(8, 8, 7);
  set(7, 8, 8);
  for (int i = 9; i < 15; ++i) set(14 - i, 8, i);
  for (int i = 0; i < 8; ++i) set(size - 1 - i, 8, i);
  for (int i = 8; i < 15; ++i) set(8, size - 15 + i, i);
  m[static_cast<std::size_t>(size - 8) * size + 8] = 1;  // always dark
}

struct RunHistory {
  std::array<int, 7> h{};
  int size;

  void add(int run) {
    if (h[0] == 0) run += size;  // light border before the first run
    std::copy_backward(h.begin(), h.end() - 1, h.end());
    h[0] = run;
  }
  int count_patterns() const {
    const int n = h[1];
    const bool core = n > 0 && h[2] == n && h[3] == n * 3 && h[4] == n && h[5] == n;
    return (core && h[0] >= n * 4 && h[6] >= n ? 1 : 0) +
           (core && h[6] >= n * 4 && h[0] >= n ? 1 : 0);
  }
  int terminate_and_count(bool color, int run) {
    if (color) {
      add(run);
      run = 0;
    }
    add(run + size);  // light border after the last run
    return count_patterns();
  }
};

// One row or column as bits, module i at bit i % 64 of word i / 64 (a symbol is at most 177
// modules wide).
using Line = std::array<std::uint64_t, 3>;

long run_penalty(long run) {
  return run >= 5 ? kN1 + (run - 5) : 0;
}

// Runs of one colour and finder-like patterns along one line, run by run: a boundary is where
// a module differs from the one before it (the module before the first counts as light).
long line_penalty(const Line& bits, int size) {
  long result = 0;
  RunHistory hist{{}, size};
  bool color = false;
  int start = 0;
  std::uint64_t carry = 0;
  for (int w = 0; w * 64 < size; ++w) {
    std::uint64_t edges = bits[w] ^ (bits[w] << 1 | carry);
    carry = bits[w] >> 63;
    const int valid = std::min(64, size - w * 64);
    if (valid < 64) edges &= (std::uint64_t{1} << valid) - 1;
    while (edges) {
      const int p = w * 64 + __builtin_ctzll(edges);
      edges &= edges - 1;
      const int run = p - start;
      result += run_penalty(run);
      hist.add(run);
      if (!color) result += hist.count_patterns() * kN3;
      color = !color;
      start = p;
    }
  }
  const int run = size - start;
  result += run_penalty(run);
  return result + hist.terminate_and_count(color, run) * kN3;
}

// Bit i set where modules i and i + 1 of the line are equal.
Line equal_to_next(const Line& a) {
  Line r;
  for (int w = 0; w < 3; ++w) r[w] = ~(a[w] ^ (a[w] >> 1 | (w < 2 ? a[w + 1] << 63 : 0)));
  return r;
}

}  // namespace

long penalty_score(const std::vector<std::uint8_t>& m, int size) {
  const std::size_t s = static_cast<std::size_t>(size);
  std::array<Line, 177> rows{}, cols{};
  for (std::size_t y = 0; y < s; ++y) {
    const std::uint8_t* row = m.data() + y * s;
    for (std::size_t x = 0; x < s; ++x) {
      const std::uint64_t b = row[x] != 0;
      rows[y][x / 64] |= b << (x % 64);
      cols[x][y / 64] |= b << (y % 64);
    }
  }
  long result = 0, dark = 0;
  for (std::size_t i = 0; i < s; ++i) {
    result += line_penalty(rows[i], size) + line_penalty(cols[i], size);
    for (std::uint64_t w : rows[i]) dark += __builtin_popcountll(w);
  }
  // 2 x 2 blocks of one colour: equal to the right in both rows and equal between the rows.
  Line below_eq = equal_to_next(rows[0]);
  for (std::size_t y = 0; y + 1 < s; ++y) {
    const Line top_eq = below_eq;
    below_eq = equal_to_next(rows[y + 1]);
    for (int w = 0; w * 64 < size - 1; ++w) {
      std::uint64_t same = top_eq[w] & below_eq[w] & ~(rows[y][w] ^ rows[y + 1][w]);
      const int valid = std::min(64, size - 1 - w * 64);
      if (valid < 64) same &= (std::uint64_t{1} << valid) - 1;
      result += __builtin_popcountll(same) * kN2;
    }
  }
  const long total = static_cast<long>(s * s);
  const long k = (std::labs(dark * 20 - total * 10) + total - 1) / total - 1;
  return result + k * kN4;
}

namespace {

// Per version: for each mask, which modules it inverts (data modules only). Built once per
// version on first use and never changed afterwards.
struct MaskPatterns {
  std::array<std::vector<std::uint8_t>, 8> invert;
};

const MaskPatterns& mask_patterns(int version) {
  static std::array<std::once_flag, 41> once;
  static std::array<MaskPatterns, 41> tables;
  std::call_once(once[version], [version] {
    const int size = 4 * version + 17;
    const std::size_t s = static_cast<std::size_t>(size);
    const auto func = function_modules(version, size);
    for (int mask = 0; mask < 8; ++mask) {
      auto& inv = tables[version].invert[mask];
      inv.assign(s * s, 0);
      for (std::size_t y = 0; y < s; ++y)
        for (std::size_t x = 0; x < s; ++x)
          inv[y * s + x] =
              !func[y * s + x] && mask_bit(mask, static_cast<int>(x), static_cast<int>(y));
    }
  });
  return tables[version];
}

}  // namespace

int apply_best_mask(std::vector<std::uint8_t>& modules, int version, QrEcc ecc) {
  const int size = 4 * version + 17;
  const std::size_t n = modules.size();
  const MaskPatterns& pat = mask_patterns(version);
  // Remove mask 0 to get the bare data modules.
  std::vector<std::uint8_t> bare(n);
  for (std::size_t i = 0; i < n; ++i) bare[i] = modules[i] ^ pat.invert[0][i];

  auto masked = [&](int mask, std::vector<std::uint8_t>& out) {
    out.resize(n);
    const std::uint8_t* inv = pat.invert[mask].data();
    for (std::size_t i = 0; i < n; ++i) out[i] = bare[i] ^ inv[i];
    draw_format_bits(out, size, ecc, mask);
  };

  std::vector<std::uint8_t> candidate;
  long best_penalty = LONG_MAX;
  int best = 0;
  for (int mask = 0; mask < 8; ++mask) {
    masked(mask, candidate);
    const long p = penalty_score(candidate, size);
    if (p < best_penalty) {
      best_penalty = p;
      best = mask;
    }
  }
  masked(best, modules);
  return best;
}

}  // namespace quillmere::qr_detail
