/*
 * Checks the helpers behind the settings and help screens without a window. It covers how the
 * exclude-folder text field is split into patterns, how file-size thresholds are labelled, which
 * paper size the hint reports for a locale's region, and the order and form of the help topics.
 */
#include "ui/settings_screen.hpp"

#include <gtest/gtest.h>

#include <set>

#include "quillmere/locale.hpp"

namespace quillmere::desktop::ui {
namespace {

TEST(SettingsScreen, FoldersFieldLines) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  };
  // Lines split on LF or CRLF and each is trimmed of outer spaces and tabs. Blank lines vanish and
  // inner spaces stay, so "a b" is one pattern and the blank line before "c" is dropped.
  const Case cases[] = {
      {"build\n *cache* ", {"build", "*cache*"}},
      {"build\r\n*cache*\r\n", {"build", "*cache*"}},
      {"\n  \n\t\n", {}},
      {"", {}},
      {"a b\n\nc", {"a b", "c"}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_excludes(c.text), c.want) << c.text;
}

TEST(SettingsScreen, ThresholdLabelsDropTheDecimal) {
  EXPECT_EQ(threshold_label(300), "300 KB");
  EXPECT_EQ(threshold_label(500), "500 KB");
  // Thresholds are given in KB and switch to MB at 1024. 1536 / 1024 = 1.5 keeps one decimal,
  // while whole megabytes such as 3072 show none.
  EXPECT_EQ(threshold_label(1024), "1 MB");
  EXPECT_EQ(threshold_label(3072), "3 MB");
  EXPECT_EQ(threshold_label(1536), "1.5 MB");
}

TEST(SettingsScreen, PaperHintNamesWhatAutoPicksHere) {
  const std::string prefix =
      "Auto uses Letter in the US, Canada, Mexico and the Philippines, and A4 elsewhere. Here: ";
  EXPECT_EQ(paper_hint(region_from_locale("en_US.UTF-8")), prefix + "Letter.");
  EXPECT_EQ(paper_hint(region_from_locale("fil_PH")), prefix + "Letter.");
  EXPECT_EQ(paper_hint(region_from_locale("de_DE.UTF-8")), prefix + "A4.");
  // With no region known, the hint reports A4, as it does for any region outside the four named.
  EXPECT_EQ(paper_hint(std::nullopt), prefix + "A4.");
}

TEST(HelpTopics, KeysInOrderAndBodiesWellFormed) {
  std::vector<std::string_view> keys;
  for (const auto& t : help_topics()) {
    keys.push_back(t.key);
    EXPECT_FALSE(t.heading.empty());
    // Every topic has bullets; no line is a stray hyphen without its space.
    EXPECT_NE(t.body.find("- "), std::string_view::npos) << t.key;
    EXPECT_EQ(t.body.find("\n-\n"), std::string_view::npos) << t.key;
  }
  // The list must match the order help_topics returns, so adding or moving a topic means updating
  // it here.
  const std::vector<std::string_view> want = {"which",  "speeds", "reading", "password", "paper",
                                              "photos", "recent", "privacy", "trouble"};
  EXPECT_EQ(keys, want);
}

}  // namespace
}  // namespace quillmere::desktop::ui
