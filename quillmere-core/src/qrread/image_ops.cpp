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

struct Tap {
  std::uint32_t i0, i1;
  float f;
};

// Source taps of a 2x bilinear enlargement along one axis of n pixels.
std::vector<Tap> upscale_taps(std::uint32_t n) {
  std::vector<Tap> taps(std::size_t{n} * 2);
  for (std::uint32_t o = 0; o < n * 2; ++o) {
    const float s = (static_cast<float>(o) + 0.5f) / 2.0f - 0.5f;
    const float fl = std::floor(s);
    const std::uint32_t i0 = fl < 0 ? 0 : static_cast<std::uint32_t>(fl);
    const std::uint32_t i1 = std::min(i0 + 1, n - 1);
    taps[o] = {i0, i1, std::clamp(s - static_cast<float>(i0), 0.0f, 1.0f)};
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
  Bytes out(ow * oh);
  for (std::size_t i = 0; i < oh; ++i) {
    const Tap& ty = ys[i];
    const std::uint8_t* r0 = image.data() + std::size_t{ty.i0} * w;
    const std::uint8_t* r1 = image.data() + std::size_t{ty.i1} * w;
    std::uint8_t* dst = out.data() + i * ow;
    for (std::size_t j = 0; j < ow; ++j) {
      const Tap& tx = xs[j];
      const float top = (1 - tx.f) * r0[tx.i0] + tx.f * r0[tx.i1];
      const float bottom = (1 - tx.f) * r1[tx.i0] + tx.f * r1[tx.i1];
      const float v = (1 - ty.f) * top + ty.f * bottom;
      dst[j] = static_cast<std::uint8_t>(std::min(v, 255.0f));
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
  std::vector<std::uint32_t> colsum(w);
  for (std::uint32_t j = 0; j < nh; ++j) {
    const auto [y0, y1] = ys[j];
    std::fill(colsum.begin(), colsum.end(), 0);
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::uint8_t* src = image.data() + std::size_t{y} * w;
      for (std::uint32_t x = 0; x < w; ++x) colsum[x] += src[x];
    }
    std::uint8_t* dst = out.data() + std::size_t{j} * nw;
    for (std::uint32_t i = 0; i < nw; ++i) {
      const auto [x0, x1] = xs[i];
      std::uint64_t sum = 0;
      for (std::uint32_t x = x0; x < x1; ++x) sum += colsum[x];
      dst[i] = static_cast<std::uint8_t>(sum / (std::uint64_t{x1 - x0} * (y1 - y0)));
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
