#pragma once
// Reading QR codes from camera luma: one code or a grid of up to 36 per frame, tried in a fixed
// order of cheap then expensive attempts until the expected number of distinct payloads is in
// hand or the per-frame time budget is spent. Payloads are opaque bytes here.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "quillmere/bytes.hpp"

namespace quillmere {

using Payloads = std::vector<Bytes>;
using QrClock = std::chrono::steady_clock;

// Milliseconds one frame may take before the optional attempts are skipped.
inline constexpr std::uint32_t kQrFrameBudgetMs = 70;

// A rectangle of an image; x1 and y1 are exclusive.
struct Cell {
  std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const Cell&) const = default;
};

// Where the codes of a frame were read: the upright box around each, in the pixels of that
// frame, which was `width` x `height`.
struct CodePlaces {
  std::uint32_t width = 0, height = 0;
  std::vector<Cell> boxes;
};

// One frame's read: its payloads (sorted ascending, without duplicates) and where they sat.
struct FrameCodes {
  Payloads payloads;
  CodePlaces places;
};

// Reads a frame of `width` x `height` luma rows `stride` bytes apart, expecting a grid of
// `columns` x `rows` codes (each clamped to 1..6). Payloads sorted ascending, without duplicates.
// Returns nothing for a frame that is too small or a buffer that is too short.
Payloads decode_qr_from_luma_grid(std::uint32_t width, std::uint32_t height, std::uint32_t stride,
                                  ByteView luma, std::uint8_t columns, std::uint8_t rows);

// Size of the working image for a frame when `expected` codes are sought: the long side is
// limited to 640 pixels for one code, 1024 for two to four, 2600 for more.
std::pair<std::uint32_t, std::uint32_t> qr_working_size(std::uint32_t width, std::uint32_t height,
                                                        std::size_t expected);

// The pipeline on tightly packed luma. With `budget` off every attempt runs, which makes the
// result independent of the machine's speed (tests and comparisons use it).
Payloads decode_packed_luma(ByteView luma, std::uint32_t width, std::uint32_t height,
                            std::uint8_t columns, std::uint8_t rows, bool budget = true);

// The pipeline, looking first where the codes of the camera's previous frame were: `seen`, when
// it is of a frame this size, each place at the frame's own resolution, on both cores. Also
// tells where this frame's codes were. Without places it reads as decode_packed_luma does.
FrameCodes decode_packed_luma_seen(ByteView luma, std::uint32_t width, std::uint32_t height,
                                   std::uint8_t columns, std::uint8_t rows, const CodePlaces& seen,
                                   bool budget = true);

// Every code a still picture holds (a photo or scan given as a file), without a time budget or an
// expected count: both readers on the whole picture, at its own size and enlarged, and on its
// inverse. Slower than a camera frame's read; for when that read left the content incomplete.
Payloads decode_still_picture(ByteView luma, std::uint32_t width, std::uint32_t height);

// Decodes overlapping tiles of a c x r layout (and r x c), appending to `out`. Stops once
// columns x rows distinct payloads are known, or once `stop` says so (asked before each tile and
// after each layout, when given: the pipeline's time budget and its second reader decide).
void decode_grid_tiles(ByteView image, std::uint32_t w, std::uint32_t h, Payloads& out,
                       std::uint8_t columns, std::uint8_t rows,
                       const std::function<bool()>& stop = {});

// The first QR reader on the whole image; appends every non-empty payload in detector order.
void decode_with_primary_reader(ByteView image, std::uint32_t w, std::uint32_t h, Payloads& out);
// The second, independent QR reader; appends every non-empty payload.
void decode_with_secondary_reader(ByteView image, std::uint32_t w, std::uint32_t h, Payloads& out);

// Where the codes of a grid sit, from dark-pixel density profiles.
std::vector<Cell> locate_cells(ByteView image, std::uint32_t w, std::uint32_t h);

// Number of different payloads in the list.
std::size_t distinct(const Payloads& list);

// Image helpers, all on tightly packed luma.
Bytes box_blur3(ByteView image, std::uint32_t w, std::uint32_t h);
Bytes upscale2(ByteView image, std::uint32_t w, std::uint32_t h);
Bytes crop_luma(ByteView image, std::uint32_t w, std::uint32_t h, std::uint32_t x, std::uint32_t y,
                std::uint32_t cw, std::uint32_t ch);
// Area-averaging shrink to `nw` x `nh` (each at most the source size).
Bytes shrink_area(ByteView image, std::uint32_t w, std::uint32_t h, std::uint32_t nw,
                  std::uint32_t nh);
// 90 degrees clockwise: the result is h wide and w high.
Bytes rotate90_cw(ByteView image, std::uint32_t w, std::uint32_t h);
Bytes invert_luma(ByteView image);

}  // namespace quillmere
