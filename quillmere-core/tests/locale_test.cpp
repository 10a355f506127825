#include "quillmere/locale.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

using quillmere::region;
using quillmere::region_from_locale;
using quillmere::use_letter;

TEST(RegionFromLocale, LastTwoLetterPartAfterTheLanguage) {
  struct Case {
    const char* locale;
    std::optional<std::string> region;
  };
  const Case cases[] = {
      {"en_US.UTF-8", "US"},      {"zh-Hant-TW", "TW"},     {"de", std::nullopt},
      {"C", std::nullopt},        {"", std::nullopt},       {"fr_ca@euro", "CA"},
      {"sr_RS@latin", "RS"},      {"en_001", std::nullopt},  // a numeric region is not two letters
      {"us.UTF-8", std::nullopt},  // the language alone, even if it looks like a region
      {"en_GB.UTF-8_US", "GB"},    // everything after the full stop is dropped
      {"es-419", std::nullopt},   {"x_A1_ph-Latn", "PH"},
  };
  for (const Case& c : cases) EXPECT_EQ(region_from_locale(c.locale), c.region) << c.locale;
}

TEST(UseLetter, SettingFirstThenRegion) {
  EXPECT_TRUE(use_letter("letter", std::nullopt));
  EXPECT_TRUE(use_letter("letter", "DE"));
  EXPECT_FALSE(use_letter("a4", "US"));
  EXPECT_TRUE(use_letter("auto", region_from_locale("fr_CA.UTF-8")));
  EXPECT_FALSE(use_letter("auto", region_from_locale("en_GB")));
  EXPECT_FALSE(use_letter("auto", std::nullopt));
  for (const char* r : {"US", "CA", "MX", "PH"}) EXPECT_TRUE(use_letter("whatever", r)) << r;
  EXPECT_FALSE(use_letter("Letter", "FR"));  // only the exact setting texts decide by themselves
}

// The only test here that asks for the user's region, which is looked up once per run.
TEST(Region, FirstEnvironmentVariableThatNamesOneWins) {
  ::setenv("LC_ALL", "C", 1);  // names no region: the next variable is asked
  ::setenv("LC_PAPER", "es_MX.UTF-8", 1);
  ::setenv("LANG", "de_DE.UTF-8", 1);
  EXPECT_EQ(region(), std::optional<std::string>("MX"));
  ::setenv("LC_PAPER", "de_DE.UTF-8", 1);
  EXPECT_EQ(region(), std::optional<std::string>("MX"));  // remembered for the run
}
