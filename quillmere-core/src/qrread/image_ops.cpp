// Small whole-image operations of the reading pipeline: each returns a new packed luma image.

#include <algorithm>
#include <cmath>

#include "quillmere/qrread.hpp"

namespace quillmere {

Bytes box_blur3(ByteView image, std::uint32_t w, std::uint32_t h) {
  const std::size_t n = std::size_t{w} * h;
  if (w == 0 || h == 0 || image.size() < n) return Bytes(n, 0);
  // Horizontal sums of three (edges repeat), then vertical sums of those: exactly the 3 x 3 sum.
  std::vector<std::uint16_t> rows(n);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* src = image.data() + std::size_t{y} * w;
    std::uint16_t* dst = rows.data() + std::size_t{y} * w;
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint32_t l = x == 0 ? 0 : x - 1;
      const std::uint32_t r = x + 1 < w ? x + 1 : w - 1;
      dst[x] = static_cast<std::uint16_t>(src[l] + src[x] + src[r]);
    }
  }
  Bytes out(n);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint16_t* up = rows.data() + std::size_t{y == 0 ? 0 : y - 1} * w;
    const std::uint16_t* mid = rows.data() + std::size_t{y} * w;
    const std::uint16_t* down = rows.data() + std::size_t{y + 1 < h ? y + 1 : h - 1} * w;
    std::uint8_t* dst = out.data() + std::size_t{y} * w;
    for (std::uint32_t x = 0; x < w; ++x) {
      dst[x] = static_cast<std::uint8_t>((up[x] + mid[x] + down[x]) / 9);
    }
  }
  return out;
}

namespace {

// One source pair of a 2x bilinear enlargement along an axis, with the weight of the second in
// quarters. Sample positions fall at a quarter or three quarters between source pixels (or on
// an edge pixel), so every weight is a whole number of quarters and the interpolation is exact
// in integers: the value is the floor of a sum over 16.
struct Tap {
  std::uint32_t i0, i1, w1;
};

// Output o samples the source at (o + 0.5) / 2 - 0.5; the first position clamps to the edge.
std::vector<Tap> upscale_taps(std::uint32_t n) {
  std::vector<Tap> taps(std::size_t{n} * 2);
  for (std::uint32_t o = 0; o < n * 2; ++o) {
    if (o == 0) {
      taps[o] = {0, 0, 0};
      continue;
    }
    // (o + 0.5) / 2 - 0.5 = (2o - 1) / 4: source pixel (2o - 1) div 4 plus (2o - 1) mod 4
    // quarters, which is 1 or 3.
    const std::uint32_t q = 2 * o - 1;
    const std::uint32_t i0 = q / 4;
    taps[o] = {i0, std::min(i0 + 1, n - 1), q % 4};
  }
  return taps;
}

}  // namespace

Bytes upscale2(ByteView image, std::uint32_t w, std::uint32_t h) {
  const std::size_t ow = std::size_t{w} * 2;
  const std::size_t oh = std::size_t{h} * 2;
  if (w == 0 || h == 0 || image.size() < std::size_t{w} * h) return Bytes(ow * oh, 0);
  const auto xs = upscale_taps(w);
  const auto ys = upscale_taps(h);
  // Each source row enlarged across once (in quarters), then pairs of those rows blended down.
  std::vector<std::uint16_t> across(ow * h);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* src = image.data() + std::size_t{y} * w;
    std::uint16_t* dst = across.data() + std::size_t{y} * ow;
    for (std::size_t j = 0; j < ow; ++j) {
      const Tap& tx = xs[j];
      dst[j] = static_cast<std::uint16_t>((4 - tx.w1) * src[tx.i0] + tx.w1 * src[tx.i1]);
    }
  }
  Bytes out(ow * oh);
  for (std::size_t i = 0; i < oh; ++i) {
    const Tap& ty = ys[i];
    const std::uint16_t* top = across.data() + std::size_t{ty.i0} * ow;
    const std::uint16_t* bottom = across.data() + std::size_t{ty.i1} * ow;
    const std::uint32_t wy1 = ty.w1, wy0 = 4 - ty.w1;
    std::uint8_t* dst = out.data() + i * ow;
    for (std::size_t j = 0; j < ow; ++j) {
      dst[j] = static_cast<std::uint8_t>((wy0 * top[j] + wy1 * bottom[j]) / 16);
    }
  }
  return out;
}

Bytes crop_luma(ByteView image, std::uint32_t w, std::uint32_t h, std::uint32_t x, std::uint32_t y,
                std::uint32_t cw, std::uint32_t ch) {
  Bytes out(std::size_t{cw} * ch, 0);
  if (image.size() < std::size_t{w} * h || x >= w || y >= h) return out;
  const std::uint32_t copy_w = std::min(cw, w - x);
  const std::uint32_t copy_h = std::min(ch, h - y);
  for (std::uint32_t r = 0; r < copy_h; ++r) {
    const std::uint8_t* src = image.data() + std::size_t{y + r} * w + x;
    std::copy(src, src + copy_w, out.data() + std::size_t{r} * cw);
  }
  return out;
}

namespace {

// Exact quotient n / d for 32-bit n and d >= 2 by one multiplication (Lemire, Kaser and Kurz,
// "Faster remainder by direct computation", 2019): a division per output pixel costs more than
// the rest of the shrink together.
__extension__ using Wide = unsigned __int128;

struct Divisor {
  std::uint64_t m = 0;
  std::uint32_t d = 1;
  explicit Divisor(std::uint32_t div) : m(div > 1 ? ~std::uint64_t{0} / div + 1 : 0), d(div) {}
  std::uint32_t divide(std::uint32_t n) const {
    if (d == 1) return n;
    return static_cast<std::uint32_t>((static_cast<Wide>(m) * n) >> 64);
  }
};

}  // namespace

Bytes shrink_area(ByteView image, std::uint32_t w, std::uint32_t h, std::uint32_t nw,
                  std::uint32_t nh) {
  Bytes out(std::size_t{nw} * nh, 0);
  if (nw == 0 || nh == 0 || image.size() < std::size_t{w} * h) return out;
  // Output column i covers source columns [i w / nw, max((i + 1) w / nw, start + 1)).
  auto spans = [](std::uint32_t src, std::uint32_t dst) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> s(dst);
    for (std::uint32_t i = 0; i < dst; ++i) {
      const auto a = static_cast<std::uint32_t>(std::uint64_t{i} * src / dst);
      const auto b = static_cast<std::uint32_t>(std::uint64_t{i + 1} * src / dst);
      s[i] = {a, std::min(src, std::max(b, a + 1))};
    }
    return s;
  };
  const auto xs = spans(w, nw);
  const auto ys = spans(h, nh);
  std::uint32_t widest = 1;
  for (const auto& [x0, x1] : xs) widest = std::max(widest, x1 - x0);
  std::vector<std::uint32_t> colsum(w);
  std::vector<Divisor> by_width;
  for (std::uint32_t j = 0; j < nh; ++j) {
    const auto [y0, y1] = ys[j];
    const std::uint32_t rows = y1 - y0;
    const std::uint8_t* first = image.data() + std::size_t{y0} * w;
    std::uint32_t* cs = colsum.data();
    for (std::uint32_t x = 0; x < w; ++x) cs[x] = first[x];
    for (std::uint32_t y = y0 + 1; y < y1; ++y) {
      const std::uint8_t* src = image.data() + std::size_t{y} * w;
      for (std::uint32_t x = 0; x < w; ++x) cs[x] += src[x];
    }
    std::uint8_t* dst = out.data() + std::size_t{j} * nw;
    // A sum of 255 x area needs 64 bits only for blocks of more than 16 million pixels.
    if (std::uint64_t{widest} * rows * 255 > 0xFFFFFFFFu) {
      for (std::uint32_t i = 0; i < nw; ++i) {
        const auto [x0, x1] = xs[i];
        std::uint64_t sum = 0;
        for (std::uint32_t x = x0; x < x1; ++x) sum += cs[x];
        dst[i] = static_cast<std::uint8_t>(sum / (std::uint64_t{x1 - x0} * rows));
      }
      continue;
    }
    if (by_width.empty() || by_width[1].d != rows) {
      by_width.clear();
      for (std::uint32_t k = 0; k <= widest; ++k) by_width.emplace_back(std::max(1u, k * rows));
    }
    for (std::uint32_t i = 0; i < nw; ++i) {
      const auto [x0, x1] = xs[i];
      std::uint32_t sum = cs[x0];
      for (std::uint32_t x = x0 + 1; x < x1; ++x) sum += cs[x];
      dst[i] = static_cast<std::uint8_t>(by_width[x1 - x0].divide(sum));
    }
  }
  return out;
}

Bytes rotate90_cw(ByteView image, std::uint32_t w, std::uint32_t h) {
  Bytes out(std::size_t{w} * h, 0);
  if (image.size() < out.size()) return out;
  // Source (x, y) lands at (h - 1 - y, x) of an image h wide.
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* src = image.data() + std::size_t{y} * w;
    const std::uint32_t nx = h - 1 - y;
    for (std::uint32_t x = 0; x < w; ++x) out[std::size_t{x} * h + nx] = src[x];
  }
  return out;
}

Bytes invert_luma(ByteView image) {
  Bytes out(image.size());
  std::transform(image.begin(), image.end(), out.begin(),
                 [](std::uint8_t v) { return static_cast<std::uint8_t>(255 - v); });
  return out;
}

}  // namespace quillmere
