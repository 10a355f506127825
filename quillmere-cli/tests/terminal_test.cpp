// Text from elsewhere printed on a terminal: nothing in it may act on the terminal.

#include <gtest/gtest.h>

#include <string>

#include "cli.hpp"

using quillmere::cli::json_printable;
using quillmere::cli::printable;

TEST(Printable, ControlAndReorderingCharactersAreEscaped) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain caf\xC3\xA9 back\\slash.txt", "plain caf\xC3\xA9 back\\slash.txt"},
      {"clear\x1b[2J\x1b]0;title\x07", "clear\\x1b[2J\\x1b]0;title\\x07"},
      {"two\nlines\tand\r", "two\\nlines\\tand\\r"},
      {"del\x7f", "del\\x7f"},
      {"csi\xC2\x9B"
       "2J",
       "csi\\u{009b}2J"},  // C1 control
      {"invoice\xE2\x80\xAE"
       "fdp.sh",
       "invoice\\u{202e}fdp.sh"},                                          // right-to-left override
      {"isolate\xE2\x81\xA6x\xE2\x81\xA9", "isolate\\u{2066}x\\u{2069}"},  // bidi isolates
      {"bad\xFF\xC3", "bad\\xff\\xc3"},                                    // not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(printable(c.in), c.out) << c.out;
}

TEST(Printable, JsonKeepsItsLayoutAndEscapesTheRest) {
  const std::string json =
      "{\n  \"path\": \"a\xE2\x80\xAE"
      "b\x7f\\u001b\"\n}";
  EXPECT_EQ(json_printable(json), "{\n  \"path\": \"a\\u202eb\\u007f\\u001b\"\n}");
}
