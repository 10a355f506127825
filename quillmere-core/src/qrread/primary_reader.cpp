// The first QR reader, ZXing-C++, used as a black box: it reports per symbol, and a symbol
// that fails simply adds nothing.

#include "primary_reader.hpp"

#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <cmath>

#include "payload_order.hpp"
#include "quillmere/qrread.hpp"

namespace quillmere {

namespace {

ZXing::DecodeHints primary_hints() {
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  // The pipeline tries rotations, crops and inversion itself, in its own order.
  hints.setTryRotate(false);
  return hints;
}

// The upright box around a symbol's corners, in frame pixels.
Cell frame_box(const ZXing::Position& p, const qrread_detail::Placing& at) {
  double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
  for (const auto& c : p) {
    x0 = std::min<double>(x0, c.x);
    x1 = std::max<double>(x1, c.x);
    y0 = std::min<double>(y0, c.y);
    y1 = std::max<double>(y1, c.y);
  }
  auto to = [](double v, double scale, double off) {
    return static_cast<std::uint32_t>(std::max(0.0, std::round(v * scale + off)));
  };
  return {to(x0, at.scale, at.left), to(y0, at.scale, at.top), to(x1 + 1, at.scale, at.left),
          to(y1 + 1, at.scale, at.top)};
}

void read_view(const ZXing::DecodeHints& hints, const ZXing::ImageView& view, Payloads& out,
               const qrread_detail::Placing& at) {
  try {
    for (const auto& r : ZXing::ReadBarcodes(view, hints)) {
      if (!r.isValid()) continue;
      const auto& b = r.bytes();
      if (b.empty()) continue;
      out.emplace_back(b.begin(), b.end());
      if (at.boxes) at.boxes->push_back(frame_box(r.position(), at));
    }
  } catch (const std::exception&) {
    // A reader failure is just a frame with fewer payloads.
  }
}

void read_with(const ZXing::DecodeHints& hints, ByteView image, std::uint32_t w, std::uint32_t h,
               Payloads& out, const qrread_detail::Placing& at = {}) {
  if (w <= 20 || h <= 20 || image.size() < std::size_t{w} * h) return;
  read_view(hints,
            ZXing::ImageView(image.data(), static_cast<int>(w), static_cast<int>(h),
                             ZXing::ImageFormat::Lum),
            out, at);
}

ZXing::DecodeHints whole_hints(bool reduced_copies, std::size_t expected) {
  ZXing::DecodeHints hints = primary_hints();
  hints.setTryDownscale(reduced_copies);
  // The reader looks at its reduced copies only while it has found fewer symbols than this.
  if (expected > 0) {
    hints.setMaxNumberOfSymbols(
        static_cast<std::uint8_t>(std::clamp<std::size_t>(expected, 1, 255)));
  }
  return hints;
}

}  // namespace

void decode_with_primary_reader(ByteView image, std::uint32_t w, std::uint32_t h, Payloads& out) {
  static const ZXing::DecodeHints hints = primary_hints();
  read_with(hints, image, w, h, out);
}

void qrread_detail::decode_placed(ByteView image, std::uint32_t w, std::uint32_t h, Payloads& out,
                                  const Placing& at) {
  static const ZXing::DecodeHints hints = primary_hints();
  read_with(hints, image, w, h, out, at);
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
  static const ZXing::DecodeHints hints = whole_hints(true, 1);
  const Placing at{boxes, 1, static_cast<double>(region.x0), static_cast<double>(region.y0)};
  read_view(hints,
            ZXing::ImageView(frame.data() + std::size_t{region.y0} * frame_w + region.x0,
                             static_cast<int>(w), static_cast<int>(h), ZXing::ImageFormat::Lum,
                             static_cast<int>(frame_w)),
            out, at);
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
