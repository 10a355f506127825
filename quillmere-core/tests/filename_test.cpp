/*
 * Checks the file name helpers. safe_name turns arbitrary text into a usable name by replacing
 * reserved and control characters, trimming spaces, cutting to 60 characters and falling back to
 * "Quillmere". unique picks a free path in a folder by adding " (n)" before the extension.
 */
#include "quillmere/filename.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using quillmere::safe_name;
using quillmere::unique;

TEST(SafeName, ReplacesTrimsCutsAndFallsBack) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a/b: c?", "a_b_ c_"},
      {"\\*\"<>|", "______"},
      {"tab\there\x7f", "tab_here_"},
      {"ctl\xc2\x85x \xc2\xa0y", "ctl_x \xc2\xa0y"},  // U+0085 replaced, U+00A0 kept
      {"   ", "Quillmere"},
      {"", "Quillmere"},
      {"  report.pdf  ", "report.pdf"},
      {"..", "Quillmere"},
      {".", "Quillmere"},
      {"...", "..."},
      {std::string(70, 'x'), std::string(60, 'x')},
      // 61 two-byte letters: cut at 60 characters, not 60 bytes.
      {[] {
         std::string s;
         for (int i = 0; i < 61; ++i) s += "\xc3\xa9";
         return s;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 60; ++i) s += "\xc3\xa9";
         return s;
       }()},
      {"bad\xff", "bad\xef\xbf\xbd"},  // invalid UTF-8 replaced, not passed through
  };
  for (const Case& c : cases) EXPECT_EQ(safe_name(c.in), c.out) << c.in;
}

class Unique : public ::testing::Test {
 protected:
  // The folder name includes the process id and the test name, so concurrent runs and tests do not
  // share one. Leftovers from an earlier run are removed first.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("quillmere-unique-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void touch(const fs::path& p) { std::ofstream(p) << "x"; }
  fs::path dir_;
};

// Numbering starts at 2 and skips taken numbers. Names without an extension, and folders, get the
// same suffix.
TEST_F(Unique, NumbersTakenNames) {
  EXPECT_EQ(unique(dir_ / "report.pdf"), dir_ / "report.pdf");
  touch(dir_ / "report.pdf");
  EXPECT_EQ(unique(dir_ / "report.pdf"), dir_ / "report (2).pdf");
  touch(dir_ / "report (2).pdf");
  EXPECT_EQ(unique(dir_ / "report.pdf"), dir_ / "report (3).pdf");
  touch(dir_ / "notes");
  EXPECT_EQ(unique(dir_ / "notes"), dir_ / "notes (2)");
  fs::create_directory(dir_ / "folder");
  EXPECT_EQ(unique(dir_ / "folder"), dir_ / "folder (2)");
}

// A link whose target is missing still occupies the name.
TEST_F(Unique, DanglingLinkCountsAsTaken) {
  fs::create_symlink(dir_ / "nowhere", dir_ / "a.pdf");
  EXPECT_EQ(unique(dir_ / "a.pdf"), dir_ / "a (2).pdf");
}

// With numbers 2 through 999 all taken, only the shape of the result is checked: it does not
// exist, and it keeps the folder, the ".pdf" extension and the "p (" prefix.
TEST_F(Unique, NeverReturnsAnExistingPathWhenAllNumbersAreTaken) {
  touch(dir_ / "p.pdf");
  for (int n = 2; n <= 999; ++n) touch(dir_ / ("p (" + std::to_string(n) + ").pdf"));
  const fs::path got = unique(dir_ / "p.pdf");
  EXPECT_FALSE(fs::exists(fs::symlink_status(got)));
  EXPECT_EQ(got.parent_path(), dir_);
  EXPECT_EQ(got.extension(), ".pdf");
  EXPECT_TRUE(got.filename().string().starts_with("p (")) << got;
}
