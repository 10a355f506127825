// The first QR reader, ZXing-C++, used as a black box: it reports per symbol, and a symbol
// that fails simply adds nothing.

#include "primary_reader.hpp"

#include <ZXing/ReadBarcode.h>

#include <algorithm>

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

void read_with(const ZXing::DecodeHints& hints, ByteView image, std::uint32_t w, std::uint32_t h,
               Payloads& out) {
  if (w <= 20 || h <= 20 || image.size() < std::size_t{w} * h) return;
  try {
    const ZXing::ImageView view(image.data(), static_cast<int>(w), static_cast<int>(h),
                                ZXing::ImageFormat::Lum);
    for (const auto& r : ZXing::ReadBarcodes(view, hints)) {
      if (!r.isValid()) continue;
      const auto& b = r.bytes();
      if (!b.empty()) out.emplace_back(b.begin(), b.end());
    }
  } catch (const std::exception&) {
    // A reader failure is just a frame with fewer payloads.
  }
}

}  // namespace

void decode_with_primary_reader(ByteView image, std::uint32_t w, std::uint32_t h, Payloads& out) {
  static const ZXing::DecodeHints hints = primary_hints();
  read_with(hints, image, w, h, out);
}

void qrread_detail::decode_whole(ByteView image, std::uint32_t w, std::uint32_t h,
                                 bool reduced_copies, std::size_t expected, Payloads& out) {
  ZXing::DecodeHints hints = primary_hints();
  hints.setTryDownscale(reduced_copies);
  // The reader looks at its reduced copies only while it has found fewer symbols than this.
  if (expected > 0) {
    hints.setMaxNumberOfSymbols(
        static_cast<std::uint8_t>(std::clamp<std::size_t>(expected, 1, 255)));
  }
  read_with(hints, image, w, h, out);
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
