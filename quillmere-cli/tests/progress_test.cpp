// The progress line of long steps: how far, how fast, how long still.

#include <gtest/gtest.h>

#include "commands.hpp"

using quillmere::cli::duration_words;
using quillmere::cli::progress_line;
using quillmere::cli::ProgressUnit;

TEST(ProgressLine, ShowsTheRateAndTheTimeLeftOnceTheyMeanSomething) {
  constexpr std::uint64_t MiB = 1 << 20;
  struct Case {
    std::uint64_t done, total, moved;
    double elapsed;
    ProgressUnit unit;
    const char* line;
  } cases[] = {
      {0, 100 * MiB, 0, 0.0, ProgressUnit::Bytes,
       "Sending [..............................]   0%  0.0 / 100.0 MiB"},
      {MiB, 100 * MiB, MiB, 0.1, ProgressUnit::Bytes,
       "Sending [..............................]   1%  1.0 / 100.0 MiB"},
      {50 * MiB, 100 * MiB, 40 * MiB, 4.0, ProgressUnit::Bytes,
       "Sending [###############...............]  50%  50.0 / 100.0 MiB  10.0 MiB/s  5 s left"},
      {100 * MiB, 100 * MiB, 100 * MiB, 8.0, ProgressUnit::Bytes,
       "Sending [##############################] 100%  100.0 / 100.0 MiB  12.5 MiB/s  in 8 s"},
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
