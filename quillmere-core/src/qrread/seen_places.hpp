#pragma once
// A steady camera keeps a stream's codes where they were: the places of the previous frame's
// codes, read first and at the frame's own resolution, give a frame's codes for a fraction of
// the whole pipeline's work.

#include <cstdint>
#include <vector>

#include "quillmere/qrread.hpp"

namespace quillmere::qrread_detail {

// Reads each place of `seen`, widened by a margin, in a `w` x `h` frame: the first reader in
// place, then, for a place that gave nothing, the second reader on a copy of it. The places are
// shared between this thread and one more. Appends the payloads read and their boxes.
void read_where_seen(ByteView frame, std::uint32_t w, std::uint32_t h,
                     const std::vector<Cell>& seen, Payloads& out, std::vector<Cell>& boxes);

// The second reader on a copy of each of `regions` of a `w` x `h` frame (those that lie within
// it), widened by a margin, shared between this thread and one more. Appends the payloads read and
// their boxes.
void read_regions_with_second_reader(ByteView frame, std::uint32_t w, std::uint32_t h,
                                     const std::vector<Cell>& regions, Payloads& out,
                                     std::vector<Cell>& boxes);

// The pipeline on luma rows `stride` bytes apart (packed first when the stride differs from the
// width), columns and rows clamped to 1..6; nothing for a frame or buffer too small.
FrameCodes read_luma_rows(std::uint32_t width, std::uint32_t height, std::uint32_t stride,
                          ByteView luma, std::uint8_t columns, std::uint8_t rows,
                          const CodePlaces& seen);

// The boxes of one frame with each code kept once: a box whose centre lies within a box kept
// before it is dropped.
std::vector<Cell> distinct_boxes(const std::vector<Cell>& boxes);

}  // namespace quillmere::qrread_detail
