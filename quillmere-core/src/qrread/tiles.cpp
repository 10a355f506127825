// Overlapping tiles: a grid of codes read piece by piece, for frames where the reader misses
// codes in the whole image (too many finder patterns, uneven lighting).

#include <algorithm>
#include <utility>

#include "quillmere/qrread.hpp"

namespace quillmere {

void decode_grid_tiles(ByteView image, std::uint32_t w, std::uint32_t h, Payloads& out,
                       std::uint8_t columns, std::uint8_t rows, const std::function<bool()>& stop) {
  const std::uint32_t c = std::clamp<std::uint32_t>(columns, 1, 6);
  const std::uint32_t r = std::clamp<std::uint32_t>(rows, 1, 6);
  const std::size_t want = std::size_t{c} * r;
  if (image.size() < std::size_t{w} * h) return;
  auto spent = [&] { return stop && stop(); };

  std::vector<std::pair<std::uint32_t, std::uint32_t>> layouts;
  if (want == 1) {
    layouts.emplace_back(2, 2);
  } else {
    layouts.emplace_back(c, r);
    if (c != r) layouts.emplace_back(r, c);
  }

  for (const auto& [cols, rws] : layouts) {
    const std::uint32_t k = w / cols;
    const std::uint32_t l = h / rws;
    if (k > 20 && l > 20) {
      const std::uint32_t mx = std::max<std::uint32_t>(6, k / 12);
      const std::uint32_t my = std::max<std::uint32_t>(6, l / 12);
      for (std::uint32_t row = 0; row < rws; ++row) {
        for (std::uint32_t col = 0; col < cols; ++col) {
          // Checked per tile too: one layout of a dense grid, each tile also enlarged, can take
          // several budgets on its own.
          if (spent()) return;
          const std::uint32_t x0 = col * k > mx ? col * k - mx : 0;
          const std::uint32_t x1 = std::min(w, (col + 1) * k + mx);
          const std::uint32_t y0 = row * l > my ? row * l - my : 0;
          const std::uint32_t y1 = std::min(h, (row + 1) * l + my);
          const std::uint32_t tw = x1 - x0;
          const std::uint32_t th = y1 - y0;
          const Bytes tile = crop_luma(image, w, h, x0, y0, tw, th);
          const std::size_t before = distinct(out);
          decode_with_primary_reader(tile, tw, th, out);
          // Dense grids leave few pixels per module: a smoother, larger tile helps the sampler.
          if (want >= 5 && distinct(out) == before) {
            decode_with_primary_reader(upscale2(tile, tw, th), tw * 2, th * 2, out);
          }
          if (distinct(out) >= want) return;
        }
      }
    }
    if (distinct(out) >= want) return;
    if (spent()) return;
  }
}

}  // namespace quillmere
