#include "quillmere/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace quillmere {

bool os_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool os_random_below(std::uint32_t bound, std::uint32_t& out) {
  if (bound == 0) return false;
  // Reject the top sliver of the 32-bit range that would make some values more likely.
  const std::uint32_t limit = static_cast<std::uint32_t>((0x100000000ULL / bound) * bound - 1);
  for (;;) {
    std::uint8_t raw[4];
    if (!os_random(raw)) return false;
    std::uint32_t v;
    std::memcpy(&v, raw, 4);
    if (v <= limit) {
      out = v % bound;
      return true;
    }
  }
}

}  // namespace quillmere
