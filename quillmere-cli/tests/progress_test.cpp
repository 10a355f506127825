// The progress line of long steps: how far, how fast, how long still.

#include <gtest/gtest.h>

#include "commands.hpp"

using quillmere::cli::duration_words;
using quillmere::cli::progress_line;
using quillmere::cli::ProgressUnit;

// Sizes are written as every other size the command line prints (format_bytes: units of 1024
// written KB, MB, GB), the part done in the unit of the whole.
TEST(ProgressLine, ShowsTheRateAndTheTimeLeftOnceTheyMeanSomething) {
  constexpr std::uint64_t MiB = 1 << 20, GiB = MiB << 10;
  struct Case {
    std::uint64_t done, total, moved;
    double elapsed;
    ProgressUnit unit;
    const char* line;
  } cases[] = {
      {0, 100 * MiB, 0, 0.0, ProgressUnit::Bytes,
       "Sending [..............................]   0%  0.0 / 100.0 MB"},
      {MiB, 100 * MiB, MiB, 0.1, ProgressUnit::Bytes,
       "Sending [..............................]   1%  1.0 / 100.0 MB"},
      {50 * MiB, 100 * MiB, 40 * MiB, 4.0, ProgressUnit::Bytes,
       "Sending [###############...............]  50%  50.0 / 100.0 MB  10.0 MB/s  5 s left"},
      {100 * MiB, 100 * MiB, 100 * MiB, 8.0, ProgressUnit::Bytes,
       "Sending [##############################] 100%  100.0 / 100.0 MB  12.5 MB/s  in 8 s"},
      {3 * GiB / 2, 3 * GiB, GiB, 4.0, ProgressUnit::Bytes,
       "Sending [###############...............]  50%  1.50 / 3.00 GB  256.0 MB/s  6 s left"},
      {300, 1000, 300, 1.0, ProgressUnit::Bytes,
       "Sending [#########.....................]  30%  300 / 1000 B  300 B/s  2 s left"},
      {250, 1000, 250, 2.0, ProgressUnit::Frames,
       "Sending [#######.......................]  25%  250 / 1000 frames  125 frames/s  6 s left"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(progress_line("Sending", c.done, c.total, c.moved, c.elapsed, c.unit), c.line);
}

TEST(ProgressLine, DurationsInWords) {
  EXPECT_EQ(duration_words(0.2), "0 s");
  EXPECT_EQ(duration_words(42), "42 s");
  EXPECT_EQ(duration_words(59.6), "1 min 0 s");
  EXPECT_EQ(duration_words(185), "3 min 5 s");
  EXPECT_EQ(duration_words(7620), "2 h 7 min");
}
