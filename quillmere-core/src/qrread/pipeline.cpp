// The per-frame reading pipeline: cheap attempts first; once they leave codes missing, the second
// reader on the frame at its own size on the other core, while the first reader's more expensive
// attempts go on here as long as codes are missing and the frame's time budget lasts.

#include <algorithm>
#include <optional>
#include <tuple>

#include "payload_order.hpp"
#include "primary_reader.hpp"
#include "quillmere/qrread.hpp"
#include "second_reader_task.hpp"

namespace quillmere {

namespace {

// Elapsed-time checks between the optional steps; never expires when switched off.
class Budget {
 public:
  explicit Budget(bool on) : on_(on), start_(QrClock::now()) {}
  bool within() const {
    return !on_ ||
           std::chrono::duration_cast<std::chrono::milliseconds>(QrClock::now() - start_).count() <
               kQrFrameBudgetMs;
  }
  std::optional<std::uint32_t> limit_ms() const {
    return on_ ? std::optional<std::uint32_t>(kQrFrameBudgetMs) : std::nullopt;
  }
  QrClock::time_point start() const { return start_; }

 private:
  bool on_;
  QrClock::time_point start_;
};

// Long side allowed for the expected number of codes: one code fills a usable part of a small
// image; a dense grid keeps enough pixels per module.
std::uint32_t size_limit(std::size_t want) {
  if (want == 1) return 640;
  if (want <= 4) return 1024;
  return 2600;
}

struct Image {
  Bytes owned;  // the shrunk copy, when the frame had to be shrunk
  ByteView px;
  std::uint32_t w, h;
};

// One look at each cell of a grid; returns the cells that added nothing new.
std::vector<Cell> first_look_at_cells(const Image& img, const std::vector<Cell>& cells,
                                      Payloads& out) {
  std::vector<Cell> missed;
  for (const Cell& c : cells) {
    const std::uint32_t cw = c.x1 - c.x0;
    const std::uint32_t ch = c.y1 - c.y0;
    if (cw <= 20 || ch <= 20) continue;
    const std::size_t before = distinct(out);
    decode_with_primary_reader(crop_luma(img.px, img.w, img.h, c.x0, c.y0, cw, ch), cw, ch, out);
    if (distinct(out) == before) missed.push_back(c);
  }
  return missed;
}

// The cells that gave nothing, smoothed and then enlarged.
void look_again_at_cells(const Image& img, const std::vector<Cell>& cells, Payloads& out) {
  for (const Cell& c : cells) {
    const std::uint32_t cw = c.x1 - c.x0;
    const std::uint32_t ch = c.y1 - c.y0;
    const Bytes cell = crop_luma(img.px, img.w, img.h, c.x0, c.y0, cw, ch);
    const std::size_t before = distinct(out);
    decode_with_primary_reader(box_blur3(cell, cw, ch), cw, ch, out);
    if (distinct(out) > before) continue;
    decode_with_primary_reader(upscale2(cell, cw, ch), cw * 2, ch * 2, out);
  }
}

void sort_unique(Payloads& out) {
  std::sort(out.begin(), out.end(), qrread_detail::payload_less);
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> qr_working_size(std::uint32_t width, std::uint32_t height,
                                                        std::size_t expected) {
  const std::uint32_t limit = size_limit(expected);
  const std::uint32_t longest = std::max(width, height);
  if (longest <= limit) return {width, height};
  auto scaled = [&](std::uint32_t v) {
    return std::max<std::uint32_t>(1,
                                   static_cast<std::uint32_t>(std::uint64_t{v} * limit / longest));
  };
  return {scaled(width), scaled(height)};
}

Payloads decode_qr_from_luma_grid(std::uint32_t width, std::uint32_t height, std::uint32_t stride,
                                  ByteView luma, std::uint8_t columns, std::uint8_t rows) {
  if (width < 1 || width > stride || height < 1) return {};
  if (luma.size() < std::uint64_t{stride} * (height - 1) + width) return {};
  const std::uint8_t c = std::clamp<std::uint8_t>(columns, 1, 6);
  const std::uint8_t r = std::clamp<std::uint8_t>(rows, 1, 6);
  if (stride == width)
    return decode_packed_luma(luma.first(std::size_t{width} * height), width, height, c, r);
  Bytes packed(std::size_t{width} * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    const auto* src = luma.data() + std::size_t{y} * stride;
    std::copy(src, src + width,
              packed.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * width));
  }
  return decode_packed_luma(packed, width, height, c, r);
}

Payloads decode_packed_luma(ByteView luma, std::uint32_t width, std::uint32_t height,
                            std::uint8_t columns, std::uint8_t rows, bool budget_on) {
  const Budget budget(budget_on);
  Payloads out;
  if (luma.size() < std::size_t{width} * height || width < 21 || height < 21) return out;
  const std::uint8_t c = std::clamp<std::uint8_t>(columns, 1, 6);
  const std::uint8_t r = std::clamp<std::uint8_t>(rows, 1, 6);
  const std::size_t want = std::size_t{c} * r;
  auto have_all = [&] { return distinct(out) >= want; };

  // Working image, shrunk by area averaging when larger than the limit.
  Image img;
  std::tie(img.w, img.h) = qr_working_size(width, height, want);
  const bool shrunk = img.w != width || img.h != height;
  if (shrunk) img.owned = shrink_area(luma, width, height, img.w, img.h);
  img.px = shrunk ? ByteView(img.owned) : luma.first(std::size_t{width} * height);

  // One crop per located code of a grid.
  std::vector<Cell> missed_cells;
  if (want >= 2 && img.w >= 64 && img.h >= 64) {
    const auto cells = locate_cells(img.px, img.w, img.h);
    if (cells.size() >= 2 && cells.size() <= 2 * want) {
      missed_cells = first_look_at_cells(img, cells, out);
      if (have_all()) {
        sort_unique(out);
        return out;
      }
    }
  }

  // The whole image, then its tiles. The reader's own reduced copies of a large image serve once
  // per frame: in the read of the frame itself, exactly as the reader alone would read it. A
  // shrunk working image gets that read just below, so it is read at its own size only.
  const ByteView frame = luma.first(std::size_t{width} * height);
  auto read_whole = [&](ByteView image, std::uint32_t w, std::uint32_t h) {
    qrread_detail::decode_whole(image, w, h, !shrunk, want, out);
  };
  if (missed_cells.empty()) read_whole(img.px, img.w, img.h);

  // Codes are missing. Each reader now gets the look it would take alone at the frame's own size,
  // whatever the budget: the second on the other core, the first here. The second reads codes
  // the first misses on blurred, noisy or tilted frames; its payloads join once it is done.
  std::optional<qrread_detail::SecondReaderTask> second;
  if (!have_all()) second.emplace(frame, width, height);
  auto missing = [&] {
    if (second && second->done()) second->take_into(out);
    return !have_all();
  };
  if (!missed_cells.empty() && missing()) read_whole(img.px, img.w, img.h);
  // Shrinking costs small codes their modules (a 2 x 2 grid filmed from afar keeps about two
  // pixels per module at 1024): the frame at its own resolution, exactly as the first reader
  // alone reads it.
  if (shrunk && missing()) qrread_detail::decode_whole(frame, width, height, true, want, out);

  // Then, while codes are missing and the budget lasts, the slower attempts on the working image.
  if (!missed_cells.empty() && missing() && budget.within()) {
    look_again_at_cells(img, missed_cells, out);
  }
  if (missing() && budget.within()) {
    decode_grid_tiles(img.px, img.w, img.h, out, c, r, budget.limit_ms(), budget.start());
  }
  // Slightly blurred: smooths sensor noise and JPEG blocks that break the binariser.
  if (missing() && budget.within()) {
    const Bytes blurred = box_blur3(img.px, img.w, img.h);
    read_whole(blurred, img.w, img.h);
    if (want >= 2 && missing() && budget.within()) {
      decode_grid_tiles(blurred, img.w, img.h, out, c, r, budget.limit_ms(), budget.start());
    }
  }
  // A quarter turn gives the detector a different scan direction.
  if (missing() && budget.within()) {
    const Bytes rotated = rotate90_cw(img.px, img.w, img.h);
    read_whole(rotated, img.h, img.w);
    if (want >= 2 && missing() && budget.within()) {
      decode_grid_tiles(rotated, img.h, img.w, out, r, c, budget.limit_ms(), budget.start());
    }
  }
  if (second) second->take_into(out);

  // Last resorts, only for a frame that gave nothing at all.
  if (out.empty() && budget.within() && img.w >= 81 && img.h >= 81) {
    const std::uint32_t cw = 7 * img.w / 10;
    const std::uint32_t ch = 7 * img.h / 10;
    const Bytes centre =
        crop_luma(img.px, img.w, img.h, (img.w - cw) / 2, (img.h - ch) / 2, cw, ch);
    decode_with_primary_reader(centre, cw, ch, out);
  }
  // Light-on-dark codes, at the frame's own size: a shrunk copy loses the small ones.
  if (out.empty() && budget.within()) {
    qrread_detail::decode_whole(invert_luma(frame), width, height, true, want, out);
  }

  sort_unique(out);
  return out;
}

}  // namespace quillmere
