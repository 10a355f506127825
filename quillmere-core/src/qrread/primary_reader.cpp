// The first QR reader, ZXing-C++, used as a black box: it reports per symbol, and a symbol
// that fails simply adds nothing. It is reached through zxing_calls.h only.

#include "primary_reader.hpp"

#include <algorithm>
#include <cmath>
#include <exception>

#include "payload_order.hpp"
#include "quillmere/qrread.hpp"
#include "zxing_calls.h"

namespace quillmere {

namespace {

// What ZXing is asked: its own defaults are reduced copies on and at most 255 symbols.
struct Hints {
  bool reduced_copies = true;
  std::uint8_t max_symbols = 255;
};

// The upright box around a symbol's corners, in frame pixels.
Cell frame_box(const int corners[8], const qrread_detail::Placing& at) {
  double x0 = corners[0], x1 = corners[0], y0 = corners[1], y1 = corners[1];
  for (int i = 0; i < 4; ++i) {
    x0 = std::min<double>(x0, corners[2 * i]);
    x1 = std::max<double>(x1, corners[2 * i]);
    y0 = std::min<double>(y0, corners[2 * i + 1]);
    y1 = std::max<double>(y1, corners[2 * i + 1]);
  }
  auto to = [](double v, double scale, double off) {
    return static_cast<std::uint32_t>(std::max(0.0, std::round(v * scale + off)));
  };
  return {to(x0, at.scale, at.left), to(y0, at.scale, at.top), to(x1 + 1, at.scale, at.left),
          to(y1 + 1, at.scale, at.top)};
}

struct Reading {
  Payloads& out;
  const qrread_detail::Placing& at;
};

// Keeps one symbol. No exception may go back through the C seam: a failure to keep it ends the
// reading, which is then just a frame with fewer payloads.
int keep_symbol(void* context, const unsigned char* bytes, std::size_t size, const int corners[8]) {
  auto& r = *static_cast<Reading*>(context);
  try {
    r.out.emplace_back(bytes, bytes + size);
    if (r.at.boxes) r.at.boxes->push_back(frame_box(corners, r.at));
    return 0;
  } catch (const std::exception&) {
    return 1;
  }
}

// A reader failure is just a frame with fewer payloads.
void read_view(const Hints& hints, const std::uint8_t* pixels, std::uint32_t w, std::uint32_t h,
               std::uint32_t stride, Payloads& out, const qrread_detail::Placing& at) {
  Reading r{out, at};
  qm_zxing_read_qr(pixels, static_cast<int>(w), static_cast<int>(h), static_cast<int>(stride),
                   hints.reduced_copies ? 1 : 0, hints.max_symbols, keep_symbol, &r);
}

void read_with(const Hints& hints, ByteView image, std::uint32_t w, std::uint32_t h, Payloads& out,
               const qrread_detail::Placing& at = {}) {
  if (w <= 20 || h <= 20 || image.size() < std::size_t{w} * h) return;
  read_view(hints, image.data(), w, h, w, out, at);
}

Hints whole_hints(bool reduced_copies, std::size_t expected) {
  Hints hints;
  hints.reduced_copies = reduced_copies;
  // The reader looks at its reduced copies only while it has found fewer symbols than this.
  if (expected > 0) {
    hints.max_symbols = static_cast<std::uint8_t>(std::clamp<std::size_t>(expected, 1, 255));
  }
  return hints;
}

}  // namespace

void decode_with_primary_reader(ByteView image, std::uint32_t w, std::uint32_t h, Payloads& out) {
  read_with(Hints{}, image, w, h, out);
}

void qrread_detail::decode_placed(ByteView image, std::uint32_t w, std::uint32_t h, Payloads& out,
                                  const Placing& at) {
  read_with(Hints{}, image, w, h, out, at);
}

void qrread_detail::decode_whole(ByteView image, std::uint32_t w, std::uint32_t h,
                                 bool reduced_copies, std::size_t expected, Payloads& out,
                                 const Placing& at) {
  read_with(whole_hints(reduced_copies, expected), image, w, h, out, at);
}

void qrread_detail::decode_region(ByteView frame, std::uint32_t frame_w, const Cell& region,
                                  Payloads& out, std::vector<Cell>* boxes) {
  const std::uint32_t w = region.x1 - region.x0, h = region.y1 - region.y0;
  if (region.x1 <= region.x0 || region.y1 <= region.y0 || w <= 20 || h <= 20 ||
      region.x1 > frame_w || frame.size() < std::size_t{region.y1 - 1} * frame_w + region.x1) {
    return;
  }
  const Placing at{boxes, 1, static_cast<double>(region.x0), static_cast<double>(region.y0)};
  read_view(whole_hints(true, 1), frame.data() + std::size_t{region.y0} * frame_w + region.x0, w, h,
            frame_w, out, at);
}

std::size_t distinct(const Payloads& list) {
  std::vector<const Bytes*> seen;
  seen.reserve(list.size());
  for (const auto& p : list) seen.push_back(&p);
  std::sort(seen.begin(), seen.end(),
            [](const Bytes* a, const Bytes* b) { return qrread_detail::payload_less(*a, *b); });
  return static_cast<std::size_t>(
      std::unique(seen.begin(), seen.end(),
                  [](const Bytes* a, const Bytes* b) { return *a == *b; }) -
      seen.begin());
}

}  // namespace quillmere
