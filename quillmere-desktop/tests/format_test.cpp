/*
 * Checks the UI text helpers against tables of inputs and expected strings: byte sizes, time-left
 * phrases in three forms, relative ages, shortened hashes and truncation by character. Each table
 * is walked in a loop that streams the input into the failure message, so a failing row names
 * itself.
 */
#include "ui/format.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace ui = quillmere::desktop::ui;

TEST(FormatBytes, UnitsAndRounding) {
  // Units step at each power of 1024, and the value stays in the smaller unit until it reaches the
  // next one, so 1'048'575 gives "1024.0 KB". KB and MB show one decimal and GB shows two. Ties
  // round to even, so 1280 / 1024 = 1.25 gives "1.2".
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1280, "1.2 KB"},             // exactly 1.25: halfway rounds to even
      {1331, "1.3 KB"},             // 1.2998…
      {1792 + 1024 * 2, "3.8 KB"},  // exactly 3.75: to even
      {1'048'575, "1024.0 KB"},
      {1'048'576, "1.0 MB"},
      {1'073'741'823, "1024.0 MB"},
      {1'073'741'824, "1.00 GB"},
      {1'073'741'824ull * 5 / 8 + 1'073'741'824ull, "1.62 GB"},  // exactly 1.625: to even
      {1'073'741'824ull * 3, "3.00 GB"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(ui::format_bytes(n), want) << n;
}

TEST(FormatEta, AllThreeForms) {
  struct Case {
    float s;
    const char* eta;
    const char* words;
    const char* shortf;
  };
  // Below 90 seconds the value is rounded to whole seconds, half to even, with a floor of one: 0
  // gives 1 and 2.5 gives 2. From 90 seconds on, minutes are rounded up: 95 / 60 ≈ 1.58 gives 2,
  // and 121 / 60 ≈ 2.02 gives 3.
  const Case cases[] = {
      {0.0f, "about a second", "1 s", "~1 s"},
      {0.2f, "about a second", "1 s", "~1 s"},
      {1.49f, "about a second", "1 s", "~1 s"},
      {1.5f, "about 2 seconds", "2 s", "~2 s"},
      {2.5f, "about 2 seconds", "2 s", "~2 s"},  // halfway to even
      {45.2f, "about 45 seconds", "45 s", "~45 s"},
      {61.0f, "about 61 seconds", "61 s", "~61 s"},
      {89.4f, "about 89 seconds", "89 s", "~89 s"},
      {90.0f, "about 2 minutes", "2 min", "~2 min"},
      {95.0f, "about 2 minutes", "2 min", "~2 min"},
      {121.0f, "about 3 minutes", "3 min", "~3 min"},
      {600.0f, "about 10 minutes", "10 min", "~10 min"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui::format_eta(c.s), c.eta) << c.s;
    EXPECT_EQ(ui::eta_words(c.s), c.words) << c.s;
    EXPECT_EQ(ui::short_eta(c.s), c.shortf) << c.s;
  }
}

TEST(Ago, Boundaries) {
  const std::int64_t now = 1'700'000'000;
  // Ages are cut down to whole units: 3599 s is "59 min" and 86'399 s is "23 h". A time in the
  // future (-10) counts as "just now".
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "just now"},        {59, "just now"},           {60, "1 min ago"},
      {3599, "59 min ago"},   {3600, "1 h ago"},          {86'399, "23 h ago"},
      {86'400, "1 days ago"}, {86'400 * 9, "9 days ago"}, {-10, "just now"},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(ui::ago_at(now - d, now), want) << d;
  EXPECT_EQ(ui::ago_at(0, -5), "just now");  // a clock before the epoch
}

TEST(ShortHashAndTrunc, EllipsisForms) {
  const std::string twenty = "0123456789abcdef0123";
  EXPECT_EQ(ui::short_hash(twenty), twenty);
  // Inputs longer than twenty characters keep the first 16 as two groups of 8 and the last 4, with
  // an ellipsis between them. Twenty characters or fewer come back unchanged.
  EXPECT_EQ(ui::short_hash(twenty + "X"), "01234567 89abcdef \u2026 123X");
  const std::string digest(64, 'a');
  EXPECT_EQ(ui::short_hash("0123456789abcdef" + std::string(44, 'e') + "wxyz"),
            "01234567 89abcdef \u2026 wxyz");
  EXPECT_EQ(ui::short_hash(digest).size(), 8 + 1 + 8 + 5 + 4u);

  EXPECT_EQ(ui::trunc("abc", 3), "abc");
  EXPECT_EQ(ui::trunc("abcd", 3), "abc\u2026");
  EXPECT_EQ(ui::trunc("", 0), "");
  // Each é is two UTF-8 bytes, yet a limit of 3 keeps all three, so trunc counts characters and
  // not bytes.
  EXPECT_EQ(ui::trunc("\u00e9\u00e9\u00e9", 3), "\u00e9\u00e9\u00e9");  // counts characters
  EXPECT_EQ(ui::trunc("\u00e9\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9\u2026");
}
