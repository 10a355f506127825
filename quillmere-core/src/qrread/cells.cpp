// Finding the codes of a grid: dark-pixel density profiles, first down the rows, then across the
// columns of each row band. Codes are separated by light margins, so busy stretches of a profile
// are codes and quiet stretches are the gaps between them.

#include <algorithm>
#include <array>
#include <cmath>

#include "quillmere/qrread.hpp"

namespace quillmere {

namespace {

struct Band {
  std::uint32_t start, end;  // end exclusive
};

// Threshold halfway between the 10th and 90th percentile of a sparse luma sample.
std::uint8_t dark_threshold(ByteView image, std::size_t n) {
  std::array<std::uint32_t, 256> hist{};
  std::size_t samples = 0;
  for (std::size_t i = 0; i < n; i += 7, ++samples) ++hist[image[i]];
  auto percentile = [&](double q) {
    const double need = q * static_cast<double>(samples);
    std::uint64_t cum = 0;
    for (int v = 0; v < 256; ++v) {
      cum += hist[v];
      if (static_cast<double>(cum) >= need) return v;
    }
    return 255;
  };
  return static_cast<std::uint8_t>((percentile(0.1) + percentile(0.9)) / 2);
}

std::vector<Band> bands(const std::vector<std::uint32_t>& profile, std::uint32_t min_len) {
  std::vector<Band> out;
  if (profile.empty()) return out;
  std::vector<std::uint32_t> sorted = profile;
  const std::size_t k = sorted.size() * 9 / 10;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(k), sorted.end());
  const double floor_level = 0.12 * sorted[k];
  bool in_band = false;
  std::uint32_t start = 0;
  for (std::uint32_t i = 0; i <= profile.size(); ++i) {
    const bool busy = i < profile.size() && profile[i] > floor_level;
    if (busy && !in_band) {
      in_band = true;
      start = i;
    } else if (!busy && in_band) {
      in_band = false;
      if (i - start >= min_len) out.push_back({start, i});
    }
  }
  return out;
}

// Widens each band by at most `pad` on each side, never past half the gap to its neighbour nor
// past the image edge.
std::vector<Band> padded(const std::vector<Band>& in, std::uint32_t pad, std::uint32_t limit) {
  std::vector<Band> out(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const std::uint32_t room_before = i == 0 ? in[i].start : (in[i].start - in[i - 1].end) / 2;
    const std::uint32_t room_after =
        i + 1 == in.size() ? limit - in[i].end : (in[i + 1].start - in[i].end) / 2;
    out[i] = {in[i].start - std::min(pad, room_before), in[i].end + std::min(pad, room_after)};
  }
  return out;
}

// The stretch from the first to the last position whose count of light pixels reaches a tenth of
// the largest count: where the codes' light background is.
Band light_span(const std::vector<std::uint32_t>& light) {
  const std::uint32_t most = light.empty() ? 0 : *std::max_element(light.begin(), light.end());
  Band span{0, 0};
  bool found = false;
  for (std::uint32_t i = 0; i < light.size(); ++i) {
    if (10 * light[i] < most || most == 0) continue;
    if (!found) span.start = i;
    span.end = i + 1;
    found = true;
  }
  return span;
}

}  // namespace

std::vector<Cell> locate_cells(ByteView image, std::uint32_t w, std::uint32_t h) {
  std::vector<Cell> cells;
  const std::size_t n = std::size_t{w} * h;
  if (w == 0 || h == 0 || image.size() < n) return cells;
  const std::uint8_t t = dark_threshold(image, n);

  // A screen filmed with a dark surround (its bezel, a dim room) makes every row and column that
  // crosses the surround look busy. The codes sit on the screen's light background, so the
  // profiles only count within the span of rows and columns that have light pixels.
  std::vector<std::uint32_t> row_light(h, 0);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* row = image.data() + std::size_t{y} * w;
    std::uint32_t light = 0;
    for (std::uint32_t x = 0; x < w; x += 2) light += row[x] >= t;
    row_light[y] = light;
  }
  const Band lit_rows = light_span(row_light);
  std::vector<std::uint32_t> col_light(w, 0);
  for (std::uint32_t y = lit_rows.start; y < lit_rows.end; y += 2) {
    const std::uint8_t* row = image.data() + std::size_t{y} * w;
    for (std::uint32_t x = 0; x < w; ++x) col_light[x] += row[x] >= t;
  }
  const Band lit_cols = light_span(col_light);

  std::vector<std::uint32_t> row_profile(h, 0);
  for (std::uint32_t y = lit_rows.start; y < lit_rows.end; ++y) {
    const std::uint8_t* row = image.data() + std::size_t{y} * w;
    std::uint32_t dark = 0;
    for (std::uint32_t x = lit_cols.start; x < lit_cols.end; x += 2) dark += row[x] < t;
    row_profile[y] = dark;
  }
  const auto row_bands = bands(row_profile, h / 20);

  std::vector<std::uint32_t> col_profile(w);
  for (std::size_t rb = 0; rb < row_bands.size(); ++rb) {
    const Band band = row_bands[rb];
    std::fill(col_profile.begin(), col_profile.end(), 0);
    for (std::uint32_t y = band.start; y < band.end; y += 2) {
      const std::uint8_t* row = image.data() + std::size_t{y} * w;
      for (std::uint32_t x = lit_cols.start; x < lit_cols.end; ++x) col_profile[x] += row[x] < t;
    }
    const auto col_bands = bands(col_profile, w / 20);
    if (col_bands.empty()) continue;

    std::uint32_t pad = (col_bands[0].end - col_bands[0].start) / 12;
    if (pad < 5) pad = 4;
    const Band rows = padded(row_bands, pad, h)[rb];
    const std::uint32_t span = rows.end - rows.start;
    for (const Band cols : padded(col_bands, pad, w)) {
      // A column band taller than wide holds several codes stacked; cut it into squares.
      const long k = std::lround(static_cast<double>(span) / (cols.end - cols.start));
      const auto d = static_cast<std::uint32_t>(std::clamp(k, 1L, 6L));
      for (std::uint32_t i = 0; i < d; ++i) {
        cells.push_back(
            {cols.start, rows.start + i * span / d, cols.end, rows.start + (i + 1) * span / d});
      }
    }
  }
  return cells;
}

}  // namespace quillmere
