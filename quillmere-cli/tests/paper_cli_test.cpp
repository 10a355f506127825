// paper driven as a user would drive it: where the page goes, which paper size, protection,
// refusals.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cli_runner.hpp"
#include "quillmere/fingerprint.hpp"
#include "quillmere/paper_layout.hpp"

namespace fs = std::filesystem;
using namespace quillmere::clitest;

namespace {

std::string shell_output(const std::string& command) {
  std::string out;
  // The command runs through the shell with its stderr thrown away. A failed popen gives an empty
  // string, so a missing tool makes the caller's check fail instead of crashing.
  FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// What paper prints: where the page went, how many codes, and the fingerprint of the pack.
std::string summary(const fs::path& where, int codes, const std::string& pack) {
  using namespace quillmere;
  // The fingerprint is taken from the pack's bytes, so a test builds the same pack with "pack" to
  // know what paper should print.
  return fmt::format("{}\n{} codes\nFingerprint: {}\n", where.string(), codes,
                     short_fingerprint(pack_fingerprint(as_bytes(pack))));
}

class PaperCli : public CliTest {
 protected:
  // HOME points into the test folder, so lookups of Downloads and ~/.config never touch the real
  // home.
  void SetUp() override {
    CliTest::SetUp();
    home_ = dir_ / "home";
    fs::create_directories(home_);
  }

  // Runs the program with HOME in the test folder, the locale variables and password given
  // (others of the caller's removed), no terminal.
  Outcome run(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    // emplace does not replace a HOME that the caller already put in env.
    env.emplace("HOME", home_.string());
    // The caller's locale and password variables are removed, so only those given in env decide
    // the paper size and the password.
    return CliTest::run(std::move(args), {.new_session = true,
                                          .env = std::move(env),
                                          .unset = {"QUILLMERE_PASSWORD", "LC_ALL", "LC_PAPER",
                                                    "LANG", "XDG_CONFIG_HOME"},
                                          .cwd = {}});
  }

  fs::path home_;
};

}  // namespace

TEST_F(PaperCli, PageGoesToTheDownloadsFolder) {
  // The same text is packed on its own only to get the pack bytes for the fingerprint.
  ASSERT_EQ(run({"pack", "--text", "Hello paper", "-o", (dir_ / "hello").string()}).code, 0);
  const std::string hello = slurp(dir_ / "hello");
  // No Downloads folder: the home folder.
  Outcome r = run({"paper", "--text", "Hello paper"});
  ASSERT_EQ(r.code, 0) << r.err;
  // A page made from --text is named "Paste".
  const fs::path in_home = home_ / "Quillmere paper - Paste.pdf";
  EXPECT_EQ(r.out, summary(in_home, 6, hello));
  EXPECT_TRUE(slurp(in_home).starts_with("%PDF-1.4\n"));

  // ~/Downloads when it exists; the same name again gets a number.
  fs::create_directories(home_ / "Downloads");
  r = run({"paper", "--text", "Hello paper"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, summary(home_ / "Downloads" / "Quillmere paper - Paste.pdf", 6, hello));
  r = run({"paper", "--text", "Hello paper"});
  // A second page with the same name gets " (2)" before ".pdf".
  EXPECT_EQ(r.out, summary(home_ / "Downloads" / "Quillmere paper - Paste (2).pdf", 6, hello));

  // The XDG download folder wins, and is created when missing.
  spit(home_ / ".config" / "user-dirs.dirs",
       "# written by xdg-user-dirs-update\n"
       "XDG_DOWNLOAD_DIR=\"$HOME/Transfers/In\"\n");
  spit(dir_ / "notes.txt", "some notes");
  ASSERT_EQ(run({"pack", (dir_ / "notes.txt").string(), "-o", (dir_ / "notes").string()}).code, 0);
  r = run({"paper", (dir_ / "notes.txt").string()});
  ASSERT_EQ(r.code, 0) << r.err;
  const fs::path xdg = home_ / "Transfers" / "In" / "Quillmere paper - notes.txt.pdf";
  EXPECT_EQ(r.out, summary(xdg, 6, slurp(dir_ / "notes")));
  const std::string text = shell_output("pdftotext '" + xdg.string() + "' -");
  // "some notes" is 10 bytes, so the page lists "notes.txt, 10 B".
  EXPECT_NE(text.find("notes.txt, 10 B"), std::string::npos) << text;
}

TEST_F(PaperCli, PaperSizeFollowsTheLocaleUnlessChosen) {
  struct Case {
    std::vector<std::string> flags;
    std::map<std::string, std::string> env;
    bool letter;
  };
  // LC_PAPER decides first. LC_ALL=C does not decide, so LANG does (fr_CA gives Letter). No locale
  // gives A4, and --a4 or --letter overrides the locale.
  const Case cases[] = {
      {{}, {{"LC_PAPER", "en_US.UTF-8"}}, true},
      {{}, {{"LC_ALL", "C"}, {"LANG", "fr_CA.UTF-8"}}, true},
      {{}, {{"LANG", "de_DE.UTF-8"}}, false},
      {{}, {}, false},
      {{"--a4"}, {{"LC_ALL", "en_US.UTF-8"}}, false},
      {{"--letter"}, {{"LANG", "en_GB.UTF-8"}}, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"paper",  "--text", "sizes", "-o", (dir_ / "p.pdf").string(),
                                  "--force"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const Outcome r = run(args, c.env);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string info = shell_output("pdfinfo '" + (dir_ / "p.pdf").string() + "'");
    // pdfinfo reports Letter as 612 x 792 points and A4 as 595.28 x 841.89.
    EXPECT_NE(info.find(c.letter ? "612 x 792 pts (letter)" : "595.28 x 841.89 pts (A4)"),
              std::string::npos)
        << info;
  }
}

TEST_F(PaperCli, PasswordProtectedPage) {
  spit(dir_ / "diary.txt", "dear diary");
  ASSERT_EQ(run({"pack", (dir_ / "diary.txt").string(), "-o", (dir_ / "diary").string()}).code, 0);
  Outcome r = run({"paper", "--password", (dir_ / "diary.txt").string()},
                  {{"QUILLMERE_PASSWORD", "s3cret pw"}});
  ASSERT_EQ(r.code, 0) << r.err;
  // The fingerprint is the pack's, which the receiver sees once it has opened the page.
  const fs::path page = home_ / "Quillmere paper - protected.pdf";
  EXPECT_EQ(r.out, summary(page, 6, slurp(dir_ / "diary")));
  const std::string text = shell_output("pdftotext '" + page.string() + "' -");
  EXPECT_NE(text.find("Protected with a password"), std::string::npos) << text;
  EXPECT_NE(text.find("Password protected. You need the password to open it."), std::string::npos);
  EXPECT_EQ(text.find("diary"), std::string::npos) << text;

  // "five5" has 5 characters, one fewer than the 6 required, so no page is written.
  r = run({"paper", "--password", "--text", "x", "-o", (dir_ / "p.pdf").string()},
          {{"QUILLMERE_PASSWORD", "five5"}});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "quillmere-cli: Password: Use at least 6 characters.\n");
  EXPECT_FALSE(fs::exists(dir_ / "p.pdf"));
}

TEST_F(PaperCli, StandardOutputAndRefusals) {
  Outcome r = run({"paper", "--text", "to stdout", "-o", "-"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("%PDF-1.4\n"));
  EXPECT_TRUE(r.out.ends_with("%%EOF\n"));
  ASSERT_EQ(run({"pack", "--text", "to stdout", "-o", (dir_ / "to-stdout").string()}).code, 0);
  // When the page goes to standard output, the summary moves to standard error with "-" as the
  // place.
  EXPECT_EQ(r.err, summary("-", 6, slurp(dir_ / "to-stdout")));

  std::mt19937 rng(1);
  std::string noise(9000, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  spit(dir_ / "noise.bin", noise);
  // 9000 random bytes leave the pack above the 9072-byte cap, so the refusal comes before any page
  // is written.
  r = run({"paper", (dir_ / "noise.bin").string(), "-o", (dir_ / "p.pdf").string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.starts_with("quillmere-cli: payload exceeds cap (")) << r.err;
  EXPECT_TRUE(r.err.ends_with(" > 9072 bytes)\n")) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "p.pdf"));

  r = run({"paper", "--text", "  \n "});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "quillmere-cli: Nothing to send.\n");

  const std::string usage =
      "usage: quillmere-cli paper [--letter | --a4] [--password] (--text TEXT | PATH...) "
      "[-o FILE [--force]]\n";
  // These lines are wrong in turn: no input, text plus a path, both sizes, --text with no value,
  // -o with no value, --text twice, and an unknown flag.
  const std::vector<std::vector<std::string>> bad = {
      {"paper"},
      {"paper", "--text", "a", "file"},
      {"paper", "--a4", "--letter", "--text", "a"},
      {"paper", "--text"},
      {"paper", "--text", "a", "-o"},
      {"paper", "--text", "a", "--text", "b"},
      {"paper", "--colour", "--text", "a"},
  };
  for (const auto& args : bad) {
    r = run(args);
    EXPECT_EQ(r.code, 2) << args.size();
    EXPECT_EQ(r.err, usage);
  }
  // The home folder is still empty, so no refusal left a page in the default place.
  EXPECT_TRUE(fs::is_empty(home_));
}

// The page as a scanner would see it (150 dpi) gives back the exact bytes through the same
// reader the receive screen uses, also with two codes painted over: the first header and a
// data code, two data codes, or the second header and a data code.
TEST_F(PaperCli, RenderedPageReadsBackEvenWithTwoCodesPaintedOver) {
  std::mt19937 rng(7);
  std::string notes(4000, '\0');
  for (char& c : notes) c = static_cast<char>(rng());
  spit(dir_ / "notes.bin", notes);
  const std::string page = (dir_ / "page.pdf").string(), png = (dir_ / "page.png").string();
  ASSERT_EQ(run({"pack", (dir_ / "notes.bin").string(), "-o", (dir_ / "expected").string()}).code,
            0);
  const Outcome made = run({"paper", "--a4", (dir_ / "notes.bin").string(), "-o", page});
  ASSERT_EQ(made.code, 0) << made.err;
  ASSERT_EQ(made.out, summary(page, 11, slurp(dir_ / "expected")));
  // -singlefile makes the image page.png, with no page number added.
  ASSERT_EQ(shell_output("pdftoppm -r 150 -png -singlefile '" + page + "' '" +
                         (dir_ / "page").string() + "' && echo ok"),
            "ok\n");
  const std::string expected = slurp(dir_ / "expected");

  Outcome r = run({"read", "--grid", "4x3", png, "-o", (dir_ / "got").string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(slurp(dir_ / "got"), expected);

  // Where each code sits at 150 dpi: 11 codes in 4 columns below one detail line.
  const double k = 150.0 / 72.0, height = 841.89;
  // The grid for 11 codes gets the A4 height less fixed margins: 841.89 − 39.68504 − 32 − 26 − 10
  // ≈ 734.2 pt.
  const auto grid = quillmere::paper::grid_for(11, height - 39.68504 - 32 - 26 - 10);
  const double x0 = quillmere::paper::left_edge(false);
  // The header is code 1 and code 7 (position 6); the rest carry data.
  for (const auto& [a, b] : std::vector<std::pair<int, int>>{{0, 4}, {2, 9}, {6, 10}}) {
    std::string draw;
    for (int i : {a, b}) {
      const auto cell = quillmere::paper::cell_origin(grid, x0, static_cast<std::uint32_t>(i));
      // PDF y counts up from the bottom of the page and image y counts down from the top. With
      // cell.y as the cell's lower edge, the top row in pixels is (height − cell.y − side)·k and
      // the bottom row is (height − cell.y)·k.
      draw += fmt::format(" -draw 'rectangle {},{} {},{}'", static_cast<int>(cell.x * k),
                          static_cast<int>((height - cell.y - grid.side) * k),
                          static_cast<int>((cell.x + grid.side) * k),
                          static_cast<int>((height - cell.y) * k));
    }
    const std::string painted = (dir_ / fmt::format("painted-{}-{}.png", a, b)).string();
    ASSERT_EQ(
        shell_output("convert '" + png + "' -fill black" + draw + " '" + painted + "' && echo ok"),
        "ok\n");
    // --force is needed because "got" is left over from the read above.
    r = run({"read", "--grid", "4x3", painted, "-o", (dir_ / "got").string(), "--force"});
    ASSERT_EQ(r.code, 0) << a << " " << b << r.err;
    EXPECT_EQ(slurp(dir_ / "got"), expected) << a << " " << b;
  }
}
