// A still picture read whole: no camera budget and no expected count, so both readers look at
// all of it, at its own size and enlarged. A printed page scanned at 150 dpi keeps about two
// pixels per module, which both readers read better from an enlarged copy.

#include <algorithm>

#include "payload_order.hpp"
#include "primary_reader.hpp"
#include "quillmere/qrread.hpp"
#include "second_reader_task.hpp"

namespace quillmere {

namespace {

// Pictures up to this many pixels are also read enlarged twice (a page at 150 dpi is about
// 2.2 million pixels); larger ones have modules large enough as they are.
constexpr std::uint64_t kEnlargeUpTo = 4'000'000;

}  // namespace

Payloads decode_still_picture(ByteView luma, std::uint32_t width, std::uint32_t height) {
  Payloads out;
  if (luma.size() < std::size_t{width} * height || width < 21 || height < 21) return out;
  const ByteView picture = luma.first(std::size_t{width} * height);
  const bool enlarge = std::uint64_t{width} * height <= kEnlargeUpTo;
  const Bytes large = enlarge ? upscale2(picture, width, height) : Bytes{};
  {
    // The second reader on the other core, the first on this one; each at both sizes.
    qrread_detail::SecondReaderTask second(picture, width, height);
    qrread_detail::decode_whole(picture, width, height, true, 0, out);
    if (enlarge) qrread_detail::decode_whole(large, width * 2, height * 2, false, 0, out);
    qrread_detail::decode_whole(invert_luma(picture), width, height, true, 0, out);
    second.take_into(out);
  }
  if (enlarge) decode_with_secondary_reader(large, width * 2, height * 2, out);
  std::sort(out.begin(), out.end(), qrread_detail::payload_less);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace quillmere
