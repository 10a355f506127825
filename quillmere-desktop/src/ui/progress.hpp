#pragma once
// Progress of long work shown as a bar with a line of text: the reading of a selection too large
// for memory (the sender's "Preparing…"), and what a Wi-Fi receiver waits for.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/streamed.hpp"

namespace quillmere::desktop::ui {

// "12 / 40 files  ·  1.20 GB of 3.00 GB  ·  about 20 seconds left" (no time before a rate is
// known).
std::string reading_line(const ReadingState& r);
// "Waiting for the sender to read its files: 1.20 GB of 3.00 GB".
std::string waiting_line(std::uint64_t read, std::uint64_t total);

// A bar of at most 420 points, `done` of `total` filled, noted as `id` for the tests.
void progress_bar(std::string_view id, std::uint64_t done, std::uint64_t total, float width);
// "Preparing…", the bar of bytes read and the reading line.
void draw_reading(const ReadingState& r, float width);

}  // namespace quillmere::desktop::ui
