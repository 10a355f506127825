// pack, inspect and unpack driven as a user would drive them.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "cli_runner.hpp"

namespace fs = std::filesystem;
using namespace quillmere::clitest;

namespace {

// Every regular file below `root` by relative path, with its bytes; links are reported as such.
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    if (e.is_symlink())
      files[rel] = "(link)";
    else if (e.is_regular_file())
      files[rel] = slurp(e.path());
  }
  return files;
}

using PackCli = CliTest;

std::string random_text(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

}  // namespace

TEST_F(PackCli, FolderSurvivesPackInspectUnpackByteForByte) {
  const fs::path src = dir_ / "src";
  std::string guide;
  for (int i = 0; i < 5000; ++i) guide += "line " + std::to_string(i % 37) + " of the guide\n";
  spit(src / "readme.md", "# Read me\n");
  spit(src / "docs" / "guide.txt", guide);
  spit(src / "bin" / "data.bin", random_text(50'000, 7));
  spit(src / "empty", "");
  spit(src / "caf\xE9.txt", "named in Latin-1");
  spit(src / ".git" / "HEAD", "ref: refs/heads/main\n");
  spit(src / "node_modules" / "lib" / "index.js", "module.exports = 1;\n");
  spit(src / "docs" / ".Git" / "config", "[core]\n");
  spit(dir_ / "outside.txt", "not part of the folder");
  fs::create_symlink("../outside.txt", src / "link.txt");

  const std::string pack = (dir_ / "p.qmpk").string();
  Outcome packed = run({"pack", src.string(), "-o", pack});
  ASSERT_EQ(packed.code, 0) << packed.err;
  EXPECT_EQ(packed.err, "");

  Outcome shown = run({"inspect", pack});
  ASSERT_EQ(shown.code, 0) << shown.err;
  EXPECT_NE(shown.out.find("\n  \"kind\": \"tree\",\n"), std::string::npos) << shown.out;
  const auto manifest = nlohmann::ordered_json::parse(shown.out);
  EXPECT_EQ(manifest["name"], "src");
  EXPECT_EQ(manifest["codec"], "zstd");
  std::vector<std::string> paths;
  for (const auto& e : manifest["entries"]) paths.push_back(e["path"]);
  EXPECT_EQ(paths, (std::vector<std::string>{"bin/data.bin", "caf\xEF\xBF\xBD.txt",
                                             "docs/guide.txt", "empty", "readme.md"}));

  const fs::path out = dir_ / "fresh" / "out";
  Outcome unpacked = run({"unpack", pack, "-d", out.string()});
  ASSERT_EQ(unpacked.code, 0) << unpacked.err;
  const std::map<std::string, std::string> expected = {
      {"bin/data.bin", random_text(50'000, 7)},
      {"caf\xEF\xBF\xBD.txt", "named in Latin-1"},
      {"docs/guide.txt", guide},
      {"empty", ""},
      {"readme.md", "# Read me\n"},
  };
  EXPECT_EQ(tree_of(out), expected);

  Outcome again = run({"unpack", "-d", out.string(), pack});
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(again.err, "quillmere-cli: hostile path: refusing to overwrite " +
                           (out / "bin/data.bin").string() + "\n");
}

TEST_F(PackCli, ExclusionsTextAndStandardStreams) {
  const fs::path src = dir_ / "src";
  spit(src / "keep.txt", "keep");
  spit(src / "Build" / "obj.o", "obj");
  spit(src / "web-Cache" / "page", "page");

  const fs::path pack = dir_ / "p.qmpk";
  Outcome packed =
      run({"pack", "--exclude", "*cache*", "--exclude", " build ", src.string(), "-o", "-"});
  ASSERT_EQ(packed.code, 0) << packed.err;
  spit(pack, packed.out);
  RunOptions from_pack;
  from_pack.stdin_file = pack;
  Outcome shown = run({"inspect", "-"}, from_pack);
  ASSERT_EQ(shown.code, 0) << shown.err;
  const auto manifest = nlohmann::json::parse(shown.out);
  ASSERT_EQ(manifest["entries"].size(), 1u);
  EXPECT_EQ(manifest["entries"][0]["path"], "keep.txt");

  struct Case {
    const char* text;
    const char* kind;
    const char* entry;
  } cases[] = {
      {"https://example.org\n\nmailto:me@example.org", "text/uri-list", "links.uri"},
      {"see [it](https://example.org)", "text/markdown", "message.md"},
      {"just words", "text/plain", "message.txt"},
  };
  for (const auto& c : cases) {
    Outcome t = run({"pack", "--text", c.text, "-o", pack.string()});
    ASSERT_EQ(t.code, 0) << t.err;
    const auto m = nlohmann::json::parse(run({"inspect", pack.string()}).out);
    EXPECT_EQ(m["kind"], c.kind) << c.text;
    EXPECT_EQ(m["entries"][0]["path"], c.entry) << c.text;
    const fs::path out = dir_ / ("text-" + std::string(c.entry));
    ASSERT_EQ(run({"unpack", pack.string(), "-d", out.string()}).code, 0);
    EXPECT_EQ(slurp(out / c.entry), c.text);
  }
}

TEST_F(PackCli, FailuresAndWrongCommandLines) {
  spit(dir_ / "a.txt", "a");
  fs::create_directories(dir_ / "folder");
  const std::string pack = (dir_ / "p.qmpk").string();
  ASSERT_EQ(run({"pack", (dir_ / "a.txt").string(), "-o", pack}).code, 0);
  std::string damaged = slurp(pack);
  damaged.back() ^= 1;
  spit(dir_ / "damaged.qmpk", damaged);

  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err_prefix;
  } cases[] = {
      {{"inspect", (dir_ / "damaged.qmpk").string()}, 1, "quillmere-cli: hash mismatch\n"},
      {{"unpack", (dir_ / "damaged.qmpk").string(), "-d", (dir_ / "x").string()},
       1,
       "quillmere-cli: hash mismatch\n"},
      {{"inspect", (dir_ / "a.txt").string()},
       1,
       "quillmere-cli: invalid pack: truncated header\n"},
      {{"inspect", (dir_ / "missing").string()}, 1, "quillmere-cli: io: "},
      {{"pack", (dir_ / "a.txt").string(), (dir_ / "folder").string(), "-o", pack},
       1,
       "quillmere-cli: io: " + (dir_ / "folder").string() + ": Is a directory\n"},
      {{"pack", "--text", " \n ", "-o", pack}, 1, "quillmere-cli: Nothing to send.\n"},
      {{"pack", "-o", pack}, 2, "usage: quillmere-cli pack "},
      {{"pack", (dir_ / "a.txt").string()}, 2, "usage: quillmere-cli pack "},
      {{"pack", "--text", "t", (dir_ / "a.txt").string(), "-o", pack},
       2,
       "usage: quillmere-cli pack "},
      {{"pack", "--exclude"}, 2, "usage: quillmere-cli pack "},
      {{"inspect"}, 2, "usage: quillmere-cli inspect PACK\n"},
      {{"inspect", pack, pack}, 2, "usage: quillmere-cli inspect PACK\n"},
      {{"unpack", pack}, 2, "usage: quillmere-cli unpack PACK -d DIR\n"},
      {{"unpack", pack, "-x", "d"}, 2, "usage: quillmere-cli unpack PACK -d DIR\n"},
  };
  for (const auto& c : cases) {
    Outcome r = run(c.args);
    EXPECT_EQ(r.code, c.code) << c.args[0] << " " << r.err;
    EXPECT_TRUE(r.err.starts_with(c.err_prefix)) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir_ / "x" / "a.txt"));
}
