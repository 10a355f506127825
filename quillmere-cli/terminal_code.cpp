// A QR code drawn in the terminal, for a phone's camera to read off the screen.

#include <cstdio>
#include <string>

#include "cli.hpp"
#include "quillmere/qr.hpp"

namespace quillmere::cli {

// Two module rows per line with half blocks; light modules are drawn, as terminal QR codes
// usually are, so the code reads on a dark background. A 4-module quiet zone surrounds it.
void print_code(const QrMatrix& qr, std::FILE* to) {
  const int quiet = 4, size = static_cast<int>(qr.width);
  auto light = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= size || y >= size) return true;
    return !qr.dark(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
  };
  for (int y = -quiet; y < size + quiet; y += 2) {
    std::string line;
    for (int x = -quiet; x < size + quiet; ++x) {
      const bool top = light(x, y), bottom = light(x, y + 1);
      line += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
    }
    std::fprintf(to, "%s\n", line.c_str());
  }
}

}  // namespace quillmere::cli
