// The per-frame reading pipeline: where a steady camera's previous frame had its codes, first;
// then cheap attempts (the cells of a grid on both cores, the few that gave nothing once more, the
// second reader on the places of the cells still without a code, the whole working image); once
// they leave codes missing, the second reader on the frame at its own size on the other core,
// while the first reader reads the frame at its own size here, then the cells once more when most
// gave nothing at first, then its more expensive attempts for as long as the second reader is
// busy (within the frame's time budget).

#include <algorithm>
#include <cmath>
#include <optional>
#include <tuple>

#include "both_cores.hpp"
#include "payload_order.hpp"
#include "primary_reader.hpp"
#include "quillmere/qrread.hpp"
#include "second_reader_task.hpp"
#include "seen_places.hpp"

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
  bool on() const { return on_; }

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
  double scale;              // frame pixels per working-image pixel
  std::vector<Cell>* boxes;  // where the codes read sit in the frame

  qrread_detail::Placing at(std::uint32_t x, std::uint32_t y, double zoom = 1) const {
    return at(x, y, boxes, zoom);
  }
  qrread_detail::Placing at(std::uint32_t x, std::uint32_t y, std::vector<Cell>* to,
                            double zoom = 1) const {
    return {to, scale / zoom, x * scale, y * scale};
  }
  // A cell of this image in frame pixels, within the `width` x `height` frame.
  Cell in_frame(const Cell& c, std::uint32_t width, std::uint32_t height) const {
    auto to = [&](std::uint32_t v, std::uint32_t most, bool up) {
      const double f = v * scale;
      return std::min(most, static_cast<std::uint32_t>(up ? std::ceil(f) : std::floor(f)));
    };
    return {to(c.x0, width, false), to(c.y0, height, false), to(c.x1, width, true),
            to(c.y1, height, true)};
  }
};

// Runs `look(cell, side, side_boxes)` on every cell, the cells shared between both cores (all on
// this thread with `both_cores` off); `look` says whether the cell gave a code. Returns the cells
// that gave nothing.
template <class Look>
std::vector<Cell> cells_without_codes(const std::vector<Cell>& cells, Payloads& out,
                                      std::vector<Cell>& boxes, Look look, bool both_cores = true) {
  std::vector<char> gave(cells.size(), 0);
  if (both_cores) {
    qrread_detail::each_on_both_cores(
        cells.size(), out, boxes,
        [&](std::size_t i, Payloads& side, std::vector<Cell>& side_boxes) {
          gave[i] = look(cells[i], side, side_boxes);
        });
  } else {
    for (std::size_t i = 0; i < cells.size(); ++i) gave[i] = look(cells[i], out, boxes);
  }
  std::vector<Cell> missed;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (!gave[i]) missed.push_back(cells[i]);
  }
  return missed;
}

// One look at each cell of a grid; returns the cells that gave nothing.
std::vector<Cell> first_look_at_cells(const Image& img, const std::vector<Cell>& cells,
                                      Payloads& out, std::vector<Cell>& boxes) {
  return cells_without_codes(
      cells, out, boxes, [&](const Cell& c, Payloads& side, std::vector<Cell>& side_boxes) {
        const std::uint32_t cw = c.x1 - c.x0;
        const std::uint32_t ch = c.y1 - c.y0;
        if (cw <= 20 || ch <= 20) return true;  // too small to hold a code: not looked at again
        const std::size_t before = distinct(side);
        qrread_detail::decode_placed(crop_luma(img.px, img.w, img.h, c.x0, c.y0, cw, ch), cw, ch,
                                     side, img.at(c.x0, c.y0, &side_boxes));
        return distinct(side) > before;
      });
}

// The cells that gave nothing, smoothed and then enlarged; returns the cells that still gave
// nothing. On both cores, or on this one only while the other is busy.
std::vector<Cell> look_again_at_cells(const Image& img, const std::vector<Cell>& cells,
                                      Payloads& out, std::vector<Cell>& boxes,
                                      bool both_cores = true) {
  return cells_without_codes(
      cells, out, boxes,
      [&](const Cell& c, Payloads& side, std::vector<Cell>& side_boxes) {
        const std::uint32_t cw = c.x1 - c.x0;
        const std::uint32_t ch = c.y1 - c.y0;
        const Bytes cell = crop_luma(img.px, img.w, img.h, c.x0, c.y0, cw, ch);
        const std::size_t before = distinct(side);
        qrread_detail::decode_placed(box_blur3(cell, cw, ch), cw, ch, side,
                                     img.at(c.x0, c.y0, &side_boxes));
        if (distinct(side) == before) {
          qrread_detail::decode_placed(upscale2(cell, cw, ch), cw * 2, ch * 2, side,
                                       img.at(c.x0, c.y0, &side_boxes, 2));
        }
        return distinct(side) > before;
      },
      both_cores);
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

FrameCodes qrread_detail::read_luma_rows(std::uint32_t width, std::uint32_t height,
                                         std::uint32_t stride, ByteView luma, std::uint8_t columns,
                                         std::uint8_t rows, const CodePlaces& seen) {
  if (width < 1 || width > stride || height < 1) return {};
  if (luma.size() < std::uint64_t{stride} * (height - 1) + width) return {};
  const std::uint8_t c = std::clamp<std::uint8_t>(columns, 1, 6);
  const std::uint8_t r = std::clamp<std::uint8_t>(rows, 1, 6);
  if (stride == width) {
    return decode_packed_luma_seen(luma.first(std::size_t{width} * height), width, height, c, r,
                                   seen);
  }
  Bytes packed(std::size_t{width} * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    const auto* src = luma.data() + std::size_t{y} * stride;
    std::copy(src, src + width,
              packed.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * width));
  }
  return decode_packed_luma_seen(packed, width, height, c, r, seen);
}

Payloads decode_qr_from_luma_grid(std::uint32_t width, std::uint32_t height, std::uint32_t stride,
                                  ByteView luma, std::uint8_t columns, std::uint8_t rows) {
  return qrread_detail::read_luma_rows(width, height, stride, luma, columns, rows, {}).payloads;
}

Payloads decode_packed_luma(ByteView luma, std::uint32_t width, std::uint32_t height,
                            std::uint8_t columns, std::uint8_t rows, bool budget_on) {
  return decode_packed_luma_seen(luma, width, height, columns, rows, {}, budget_on).payloads;
}

FrameCodes decode_packed_luma_seen(ByteView luma, std::uint32_t width, std::uint32_t height,
                                   std::uint8_t columns, std::uint8_t rows, const CodePlaces& seen,
                                   bool budget_on) {
  const Budget budget(budget_on);
  FrameCodes result;
  Payloads& out = result.payloads;
  std::vector<Cell> boxes;
  auto finish = [&] {
    sort_unique(out);
    result.places = {width, height, qrread_detail::distinct_boxes(boxes)};
    return std::move(result);
  };
  if (luma.size() < std::size_t{width} * height || width < 21 || height < 21) return finish();
  const std::uint8_t c = std::clamp<std::uint8_t>(columns, 1, 6);
  const std::uint8_t r = std::clamp<std::uint8_t>(rows, 1, 6);
  const std::size_t want = std::size_t{c} * r;
  auto have_all = [&] { return distinct(out) >= want; };
  const ByteView frame = luma.first(std::size_t{width} * height);

  // Where the previous frame's codes were, at the frame's own size.
  if (seen.width == width && seen.height == height && !seen.boxes.empty()) {
    qrread_detail::read_where_seen(frame, width, height, seen.boxes, out, boxes);
    if (have_all()) return finish();
  }

  // Working image, shrunk by area averaging when larger than the limit.
  Image img;
  std::tie(img.w, img.h) = qr_working_size(width, height, want);
  const bool shrunk = img.w != width || img.h != height;
  if (shrunk) img.owned = shrink_area(luma, width, height, img.w, img.h);
  img.px = shrunk ? ByteView(img.owned) : frame;
  img.scale = static_cast<double>(width) / img.w;
  img.boxes = &boxes;

  // One crop per located code of a grid, the cells shared between both cores. When most cells
  // gave their code, the few that did not get a smoothed and an enlarged look: on a frame that is
  // only a little soft that is far cheaper than what follows. So do all the cells that gave
  // nothing when the grid has at most two per core: large codes filmed from afar (a 2 x 1 stream
  // with modules under three pixels in the working image) are read enlarged, where the second
  // reader often reads nothing. The cells still without a code then go to the second reader,
  // each a copy of its place at the frame's own size, also on both cores: it reads codes the
  // first misses on blurred, noisy or tilted frames, in a fraction of the time it takes on the
  // whole frame.
  std::vector<Cell> missed_cells;
  bool looked_again = false;
  if (want >= 2 && img.w >= 64 && img.h >= 64) {
    const auto cells = locate_cells(img.px, img.w, img.h);
    if (cells.size() >= 2 && cells.size() <= 2 * want) {
      missed_cells = first_look_at_cells(img, cells, out, boxes);
      std::vector<Cell> still_missed = missed_cells;
      const bool few_cells = want <= 4 && cells.size() <= 4;
      if (!missed_cells.empty() && (few_cells || 2 * missed_cells.size() <= cells.size())) {
        still_missed = look_again_at_cells(img, missed_cells, out, boxes);
        looked_again = true;
      }
      if (!have_all() && !still_missed.empty()) {
        std::vector<Cell> places;
        for (const Cell& m : still_missed) places.push_back(img.in_frame(m, width, height));
        qrread_detail::read_regions_with_second_reader(frame, width, height, places, out, boxes);
      }
      if (have_all()) return finish();
    }
  }

  // The whole image, then its tiles. The reader's own reduced copies of a large image serve once
  // per frame: in the read of the frame itself, exactly as the reader alone would read it. A
  // shrunk working image gets that read just below, so it is read at its own size only.
  auto read_whole = [&](ByteView image, std::uint32_t w, std::uint32_t h) {
    qrread_detail::decode_whole(image, w, h, !shrunk, want, out, img.at(0, 0));
  };
  if (missed_cells.empty()) read_whole(img.px, img.w, img.h);

  // Codes are missing. Each reader now gets the look it would take alone at the frame's own size,
  // whatever the budget: the second on the other core, the first here. The second reads codes
  // the first misses on blurred, noisy or tilted frames.
  std::optional<qrread_detail::SecondReaderTask> second;
  if (!have_all()) second.emplace(frame, width, height);
  auto missing = [&] {
    if (second && second->done()) second->take_into(out, &boxes);
    return !have_all();
  };
  if (!missed_cells.empty() && missing()) read_whole(img.px, img.w, img.h);
  // Shrinking costs small codes their modules (a 2 x 2 grid filmed from afar keeps about two
  // pixels per module at 1024): the frame at its own resolution, exactly as the first reader
  // alone reads it.
  if (shrunk && missing()) {
    qrread_detail::decode_whole(frame, width, height, true, want, out, {&boxes});
  }
  // The first reader's slower attempts, for what it left, while the second reader is still busy
  // on the other core: once both readers have had their look the frame has taken about as long
  // as the slower of them alone, and with the budget on nothing more is started then. Without
  // the budget every attempt runs, after the second reader's payloads are in.
  if (!budget.on() && second) second->take_into(out, &boxes);
  auto more = [&] {
    if (!missing() || !budget.within()) return false;
    if (!budget.on()) return true;
    return second && !second->done();
  };
  // Most cells gave nothing at the first look: a frame soft all over (a blurred or distant camera,
  // modules of about three pixels) often gives them smoothed or enlarged.
  if (!missed_cells.empty() && !looked_again && more()) {
    look_again_at_cells(img, missed_cells, out, boxes, /*both_cores=*/false);
  }
  // Overlapping tiles, which stop between two tiles once the second reader is done.
  auto tiles = [&](ByteView image, std::uint32_t w, std::uint32_t h, std::uint8_t cols,
                   std::uint8_t rws) {
    decode_grid_tiles(image, w, h, out, cols, rws, [&] { return !more(); });
  };
  if (more()) tiles(img.px, img.w, img.h, c, r);
  // Slightly blurred: smooths sensor noise and JPEG blocks that break the binariser.
  if (more()) {
    const Bytes blurred = box_blur3(img.px, img.w, img.h);
    read_whole(blurred, img.w, img.h);
    if (want >= 2 && more()) tiles(blurred, img.w, img.h, c, r);
  }
  // A quarter turn gives the detector a different scan direction.
  if (more()) {
    const Bytes rotated = rotate90_cw(img.px, img.w, img.h);
    qrread_detail::decode_whole(rotated, img.h, img.w, !shrunk, want, out);
    if (want >= 2 && more()) tiles(rotated, img.h, img.w, r, c);
  }

  // Last resorts, only for a frame that gave nothing at all.
  if (more() && out.empty() && img.w >= 81 && img.h >= 81) {
    const std::uint32_t cw = 7 * img.w / 10;
    const std::uint32_t ch = 7 * img.h / 10;
    const std::uint32_t x = (img.w - cw) / 2, y = (img.h - ch) / 2;
    qrread_detail::decode_placed(crop_luma(img.px, img.w, img.h, x, y, cw, ch), cw, ch, out,
                                 img.at(x, y));
  }
  // Light-on-dark codes, at the frame's own size: a shrunk copy loses the small ones.
  if (more() && out.empty()) {
    qrread_detail::decode_whole(invert_luma(frame), width, height, true, want, out, {&boxes});
  }
  if (second) second->take_into(out, &boxes);
  return finish();
}

}  // namespace quillmere
