#pragma once
// The readers' variants that only the pipeline uses: reads that also tell where in the frame
// each code sat, and reads of a region of a frame at its own size.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "quillmere/qrread.hpp"

namespace quillmere::qrread_detail {

// Where an image that is read sits in the frame: a frame point is an image point times `scale`
// plus (`left`, `top`). Each code read appends its upright box, in frame pixels, to `boxes`
// when that is set.
struct Placing {
  std::vector<Cell>* boxes = nullptr;
  double scale = 1, left = 0, top = 0;
};

// The first reader on a whole image where `expected` codes are sought. It stops once it has read
// that many different symbols, which spares it its reduced copies of a large image (a third of
// the size and smaller) when the image itself gave them all; 0 sets no such limit. With
// `reduced_copies` off it reads the image at its own size only.
void decode_whole(ByteView image, std::uint32_t w, std::uint32_t h, bool reduced_copies,
                  std::size_t expected, Payloads& out, const Placing& at = {});

// The first reader on an image, as decode_with_primary_reader, also placing what it reads.
void decode_placed(ByteView image, std::uint32_t w, std::uint32_t h, Payloads& out,
                   const Placing& at);

// The first reader on `region` of a `frame_w` wide frame, in place and at its own size, for the
// one code expected there; its box lands in `boxes` when set.
void decode_region(ByteView frame, std::uint32_t frame_w, const Cell& region, Payloads& out,
                   std::vector<Cell>* boxes);

// The second reader on a whole frame, also placing what it reads.
void decode_secondary_placed(ByteView image, std::uint32_t w, std::uint32_t h, Payloads& out,
                             std::vector<Cell>* boxes);

}  // namespace quillmere::qrread_detail
