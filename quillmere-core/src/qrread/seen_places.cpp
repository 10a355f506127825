#include "seen_places.hpp"

#include <algorithm>

#include "both_cores.hpp"
#include "primary_reader.hpp"

namespace quillmere::qrread_detail {

namespace {

// At most this many places are looked at: a frame holds at most 36 codes.
constexpr std::size_t kMostPlaces = 36;

// A place widened by a tenth of its size on each side (a code's quiet zone, and a camera that
// drifts a little), kept within the frame.
Cell widened(const Cell& c, std::uint32_t w, std::uint32_t h) {
  const std::uint32_t mx = std::max<std::uint32_t>(8, (c.x1 - c.x0) / 10);
  const std::uint32_t my = std::max<std::uint32_t>(8, (c.y1 - c.y0) / 10);
  return {c.x0 > mx ? c.x0 - mx : 0, c.y0 > my ? c.y0 - my : 0, std::min(w, c.x1 + mx),
          std::min(h, c.y1 + my)};
}

// The second reader on a copy of `r`, its boxes moved to frame pixels.
void read_copy_second(ByteView frame, std::uint32_t w, const Cell& r, Payloads& out,
                      std::vector<Cell>& boxes) {
  const std::uint32_t cw = r.x1 - r.x0, ch = r.y1 - r.y0;
  const std::size_t first = boxes.size();
  decode_secondary_placed(crop_luma(frame, w, r.y1, r.x0, r.y0, cw, ch), cw, ch, out, &boxes);
  for (std::size_t i = first; i < boxes.size(); ++i) {
    boxes[i] = {boxes[i].x0 + r.x0, boxes[i].y0 + r.y0, boxes[i].x1 + r.x0, boxes[i].y1 + r.y0};
  }
}

void read_place(ByteView frame, std::uint32_t w, const Cell& r, Payloads& out,
                std::vector<Cell>& boxes) {
  const std::size_t before = out.size();
  decode_region(frame, w, r, out, &boxes);
  if (out.size() > before) return;
  read_copy_second(frame, w, r, out, boxes);
}

// Regions that lie within a `w` x `h` frame and are large enough to hold a code.
bool fits(const Cell& c, std::uint32_t w, std::uint32_t h) {
  return c.x1 > c.x0 + 20 && c.y1 > c.y0 + 20 && c.x1 <= w && c.y1 <= h;
}

}  // namespace

void read_where_seen(ByteView frame, std::uint32_t w, std::uint32_t h,
                     const std::vector<Cell>& seen, Payloads& out, std::vector<Cell>& boxes) {
  std::vector<Cell> places;
  for (const Cell& c : seen) {
    if (places.size() == kMostPlaces) break;
    if (c.x1 <= c.x0 || c.y1 <= c.y0 || c.x1 > w || c.y1 > h) continue;
    places.push_back(widened(c, w, h));
  }
  each_on_both_cores(places.size(), out, boxes,
                     [&](std::size_t i, Payloads& side_out, std::vector<Cell>& side_boxes) {
                       read_place(frame, w, places[i], side_out, side_boxes);
                     });
}

void read_regions_with_second_reader(ByteView frame, std::uint32_t w, std::uint32_t h,
                                     const std::vector<Cell>& regions, Payloads& out,
                                     std::vector<Cell>& boxes) {
  // Widened as the places of codes seen are: a tilted or turned code reaches past its cell's
  // corners, and the second reader wants its quiet zone.
  std::vector<Cell> kept;
  for (const Cell& c : regions) {
    if (kept.size() < kMostPlaces && fits(c, w, h)) kept.push_back(widened(c, w, h));
  }
  each_on_both_cores(kept.size(), out, boxes,
                     [&](std::size_t i, Payloads& side_out, std::vector<Cell>& side_boxes) {
                       read_copy_second(frame, w, kept[i], side_out, side_boxes);
                     });
}

std::vector<Cell> distinct_boxes(const std::vector<Cell>& boxes) {
  std::vector<Cell> kept;
  for (const Cell& b : boxes) {
    const std::uint32_t cx = b.x0 / 2 + b.x1 / 2, cy = b.y0 / 2 + b.y1 / 2;
    const bool again = std::any_of(kept.begin(), kept.end(), [&](const Cell& k) {
      return cx >= k.x0 && cx < k.x1 && cy >= k.y0 && cy < k.y1;
    });
    if (!again && kept.size() < kMostPlaces) kept.push_back(b);
  }
  return kept;
}

}  // namespace quillmere::qrread_detail
