/*
 * Checks format_bytes: plain bytes below 1024, KB and MB with one decimal, GB with two, rounding
 * half to even. GB is the largest unit. The unit is chosen before rounding, so 1,048,575 bytes
 * (1023.999 KB) prints as 1024.0 KB, not 1.0 MB.
 */
#include "quillmere/format.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using quillmere::format_bytes;

TEST(FormatBytes, UnitsBoundariesAndHalfEvenRounding) {
  struct Case {
    std::uint64_t n;
    const char* text;
  };
  const Case cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1280, "1.2 KB"},  // 1.25 exactly: halfway, to even
      {1792, "1.8 KB"},  // 1.75 exactly: halfway, to even
      {1075, "1.0 KB"},  // 1.0498...
      {1076, "1.1 KB"},  // 1.0507...
      {1'048'575, "1024.0 KB"},
      {1'048'576, "1.0 MB"},
      {1'073'741'823, "1024.0 MB"},
      {1'073'741'824, "1.00 GB"},
      {1'207'959'552, "1.12 GB"},  // 1.125 exactly
      {1'476'395'008, "1.38 GB"},  // 1.375 exactly
      {UINT64_MAX, "17179869184.00 GB"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_bytes(c.n), c.text) << c.n;
}
