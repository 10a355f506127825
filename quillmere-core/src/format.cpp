#include "quillmere/format.hpp"

#include <fmt/format.h>

namespace quillmere {

namespace {

// n / 2^shift with `decimals` (1 or 2) digits after the point, rounded half to even. Integer
// arithmetic keeps the rounding exact even for counts that a double cannot hold exactly: the
// whole part and the remainder are scaled separately, and the remainder times 100 fits easily.
std::string fixed_ratio(std::uint64_t n, unsigned shift, unsigned decimals, const char* unit) {
  const std::uint64_t scale = decimals == 1 ? 10 : 100;
  const std::uint64_t mask = (std::uint64_t{1} << shift) - 1;
  std::uint64_t whole = n >> shift;
  const std::uint64_t scaled_rem = (n & mask) * scale;
  std::uint64_t frac = scaled_rem >> shift;
  const std::uint64_t rest = scaled_rem & mask;
  const std::uint64_t half = std::uint64_t{1} << (shift - 1);
  // scale is even, so the parity of the whole rounded number is the parity of frac.
  if (rest > half || (rest == half && (frac & 1) != 0)) ++frac;
  if (frac == scale) {
    ++whole;
    frac = 0;
  }
  return fmt::format("{}.{:0{}} {}", whole, frac, decimals, unit);
}

}  // namespace

std::string format_bytes(std::uint64_t n) {
  if (n < 1024) return fmt::format("{} B", n);
  if (n < (std::uint64_t{1} << 20)) return fixed_ratio(n, 10, 1, "KB");
  if (n < (std::uint64_t{1} << 30)) return fixed_ratio(n, 20, 1, "MB");
  return fixed_ratio(n, 30, 2, "GB");
}

}  // namespace quillmere
