// pack, inspect and unpack driven as a user would drive them.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "cli_runner.hpp"
#include "quillmere/bytes.hpp"
#include "quillmere/hash.hpp"

namespace fs = std::filesystem;
using namespace quillmere::clitest;

namespace {

// Every regular file below `root` by relative path, with its bytes; links are reported as such.
std::map<std::string, std::string> tree_of(const fs::path& root) {
  // Keys are relative paths in a std::map, so comparing two results ignores the order of the walk.
  // Folders are not recorded, which is why an empty folder must be checked on its own. Links get
  // "(link)" instead of their bytes, and the iterator does not descend through a linked folder, so
  // an unexpected link shows up as a mismatch.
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

// The same seed always gives the same bytes, so a test can rebuild the expected content, as the
// unpack check does with seed 7, instead of keeping a copy. Each byte is the low 8 bits of one
// 32-bit draw.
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
  // The name holds a byte that is not valid UTF-8; the manifest and the unpacked tree carry it as
  // the replacement character (EF BF BD) instead.
  spit(src / "caf\xE9.txt", "named in Latin-1");
  spit(src / ".git" / "HEAD", "ref: refs/heads/main\n");
  spit(src / "node_modules" / "lib" / "index.js", "module.exports = 1;\n");
  // The ".Git" under docs is left out as well, and the packer's report names it as ".Git".
  spit(src / "docs" / ".Git" / "config", "[core]\n");
  spit(dir_ / "outside.txt", "not part of the folder");
  // A relative link from inside the folder to a file outside it is left out, not followed, and
  // counted as "1 symbolic link".
  fs::create_symlink("../outside.txt", src / "link.txt");

  const std::string pack = (dir_ / "p.qmpk").string();
  Outcome packed = run({"pack", src.string(), "-o", pack});
  ASSERT_EQ(packed.code, 0) << packed.err;
  // Four items in all: .git, node_modules, docs/.Git and the link. The dash is the em dash U+2014,
  // so the whole line is compared exactly.
  EXPECT_EQ(packed.err, "left out: 4 items \u2014 .git, node_modules, .Git, 1 symbolic link\n");

  Outcome shown = run({"inspect", pack});
  ASSERT_EQ(shown.code, 0) << shown.err;
  // This checks the raw text, not only the parsed JSON: the manifest is printed indented by two
  // spaces with "kind" on a line of its own.
  EXPECT_NE(shown.out.find("\n  \"kind\": \"tree\",\n"), std::string::npos) << shown.out;
  const auto manifest = nlohmann::ordered_json::parse(shown.out);
  EXPECT_EQ(manifest["name"], "src");
  EXPECT_EQ(manifest["codec"], "zstd");
  std::vector<std::string> paths;
  for (const auto& e : manifest["entries"]) paths.push_back(e["path"]);
  // Only the five regular files are listed, sorted by path. Nothing from the excluded folders or
  // the link appears.
  EXPECT_EQ(paths, (std::vector<std::string>{"bin/data.bin", "caf\xEF\xBF\xBD.txt",
                                             "docs/guide.txt", "empty", "readme.md"}));

  // Neither "fresh" nor "out" exists yet, so unpack must create the missing folders of the
  // destination.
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
  // An exact match also shows that no link and no excluded file came back.
  EXPECT_EQ(tree_of(out), expected);

  // Again into the same folder: nothing is replaced, every file comes in beside its namesake.
  Outcome again = run({"unpack", "-d", out.string(), pack});
  EXPECT_EQ(again.code, 0) << again.err;
  // The suffix " (2)" goes before the last extension, so "data.bin" becomes "data (2).bin".
  EXPECT_NE(again.err.find("bin/data.bin was taken: saved as bin/data (2).bin\n"),
            std::string::npos)
      << again.err;
  // Each of the five files now has a twin, so the count doubles.
  EXPECT_EQ(tree_of(out).size(), 2 * expected.size());
  EXPECT_EQ(slurp(out / "readme (2).md"), "# Read me\n");
}

TEST_F(PackCli, ExclusionsTextAndStandardStreams) {
  const fs::path src = dir_ / "src";
  spit(src / "keep.txt", "keep");
  spit(src / "Build" / "obj.o", "obj");
  spit(src / "web-Cache" / "page", "page");

  const fs::path pack = dir_ / "p.qmpk";
  // The patterns are matched without regard to case and trimmed of spaces: "*cache*" takes
  // "web-Cache" and " build " takes "Build". "-o -" sends the pack to standard output.
  Outcome packed =
      run({"pack", "--exclude", "*cache*", "--exclude", " build ", src.string(), "-o", "-"});
  ASSERT_EQ(packed.code, 0) << packed.err;
  // The captured standard output is saved and then fed back as standard input, where "inspect -"
  // reads it.
  spit(pack, packed.out);
  RunOptions from_pack;
  from_pack.stdin_file = pack;
  Outcome shown = run({"inspect", "-"}, from_pack);
  ASSERT_EQ(shown.code, 0) << shown.err;
  const auto manifest = nlohmann::json::parse(shown.out);
  ASSERT_EQ(manifest["entries"].size(), 1u);
  EXPECT_EQ(manifest["entries"][0]["path"], "keep.txt");

  // Text given with --text is classified: a list of URIs, a Markdown link, or plain words. Each
  // case gives the kind shown by inspect and the single entry name that unpack writes.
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
    // --force is needed because p.qmpk is already there from the step above and from each earlier
    // case.
    Outcome t = run({"pack", "--text", c.text, "-o", pack.string(), "--force"});
    ASSERT_EQ(t.code, 0) << t.err;
    const auto m = nlohmann::json::parse(run({"inspect", pack.string()}).out);
    EXPECT_EQ(m["kind"], c.kind) << c.text;
    EXPECT_EQ(m["entries"][0]["path"], c.entry) << c.text;
    // A separate folder for each case keeps the unpacked names from colliding and being renamed.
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
  // Flipping the low bit of the last byte changes the payload, not the header, so the pack still
  // parses but fails its hash.
  damaged.back() ^= 1;
  spit(dir_ / "damaged.qmpk", damaged);

  // Code 1 is a failure of the work and code 2 a wrong command line. Only a prefix is compared, so
  // that text from the system, such as the reason a missing file cannot be opened, need not be
  // matched.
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
      {{"pack", (dir_ / "a.txt").string(), (dir_ / "folder").string(), "-o", pack, "--force"},
       1,
       "quillmere-cli: io: " + (dir_ / "folder").string() + ": Is a directory\n"},
      {{"pack", "--text", " \n ", "-o", pack, "--force"}, 1, "quillmere-cli: Nothing to send.\n"},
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
  // The damaged pack was refused before anything was written into the destination.
  EXPECT_FALSE(fs::exists(dir_ / "x" / "a.txt"));
}

namespace {

// A pack whose manifest lists `entries` (JSON) over the payload "abcdef", laid out by hand, so
// that it can hold what the packer would never write.
std::string pack_listing(const std::string& entries) {
  // The codec is "none" and both lengths are 6, so the payload sits in the pack as it is. The
  // manifest's BLAKE3 hash is of those same six bytes, so the hash check passes and only the
  // listed entries can cause a refusal.
  const std::string payload = "abcdef";
  const std::string json = R"({"kind":"tree","uncompressed_len":6,"payload_len":6,"codec":"none",)"
                           R"("hash_blake3":")" +
                           quillmere::blake3_hex(quillmere::as_bytes(payload)) + R"(","entries":)" +
                           entries + "}";
  // The file is laid out as "QMPK", four fixed bytes, the JSON length, the JSON, and then the
  // payload.
  std::string bytes = "QMPK";
  bytes += std::string{1, 0, 0, 0};
  const auto n = static_cast<std::uint32_t>(json.size());
  // The length is written least significant byte first: a 300-byte manifest gives 2C 01 00 00.
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>(n >> (8 * i));
  return bytes + json + payload;
}

}  // namespace

TEST_F(PackCli, InspectRefusesWhatUnpackRefusesAndUnpackWritesNothingOfIt) {
  std::string deep;
  // Ten thousand "d/" pieces make a 20,000-byte path, 10,000 levels deep.
  for (int i = 0; i < 10'000; ++i) deep += "d/";
  // The name is 256 bytes long, one more than the 255 allowed.
  const std::string long_name(256, 'n');
  struct Case {
    const char* what;
    std::string entries;
    std::string err_start;
  } cases[] = {
      {"a name one byte too long",
       R"([{"path":"ok","size":1,"offset":0},{"path":")" + long_name + R"(","size":1,"offset":1}])",
       "quillmere-cli: hostile path: " + long_name.substr(0, 120) +
           "\u2026 (256 bytes): a name longer than 255 bytes\n"},
      {"climbing out after a good entry",
       R"([{"path":"ok","size":1,"offset":0},{"path":"../x","size":1,"offset":1}])",
       "quillmere-cli: hostile path: ../x: a name \"..\", which climbs out of the folder\n"},
      {"past the payload",
       R"([{"path":"ok","size":1,"offset":0},{"path":"p","size":9,"offset":1}])",
       "quillmere-cli: invalid pack: entry exceeds payload\n"},
      {"three entries over the same bytes",
       R"([{"path":"a","size":6,"offset":0},{"path":"b","size":6,"offset":0},)"
       R"({"path":"c","size":6,"offset":0}])",
       "quillmere-cli: invalid pack: entries overlap in the payload\n"},
      {"ten thousand levels",
       R"([{"path":"ok","size":1,"offset":0},{"path":")" + deep + R"(x","size":1,"offset":1}])",
       "quillmere-cli: hostile path: d/d/d/"},
  };
  // In most cases a good entry comes first, so the refusal must come from checking the whole
  // manifest before anything is written.
  for (const auto& c : cases) {
    spit(dir_ / "p.qmpk", pack_listing(c.entries));
    const Outcome shown = run({"inspect", (dir_ / "p.qmpk").string()});
    EXPECT_EQ(shown.code, 1) << c.what;
    EXPECT_TRUE(shown.err.starts_with(c.err_start)) << c.what << ": " << shown.err;
    // Even with the 20,000-byte path the message stays short, because long names are cut (to 120
    // bytes plus "…" and the byte count in the first case).
    EXPECT_LT(shown.err.size(), 400u) << c.what;
    const fs::path out = dir_ / "out";
    const Outcome unpacked = run({"unpack", (dir_ / "p.qmpk").string(), "-d", out.string()});
    EXPECT_EQ(unpacked.code, 1) << c.what;
    // unpack refuses with the very same message as inspect, so both run the same checks.
    EXPECT_EQ(unpacked.err, shown.err) << c.what;
    // The destination is either missing or empty, and it is removed before the next case.
    EXPECT_TRUE(!fs::exists(out) || fs::is_empty(out)) << c.what;
    fs::remove_all(out);
  }
}

TEST_F(PackCli, NamesOnDiskAlwaysComeBack) {
  spit(dir_ / "X" / "same.txt", "from X");
  spit(dir_ / "Y" / "same.txt", "from Y");
  spit(dir_ / "src" / "back\\slash.txt", "a backslash is part of the name");
  spit(dir_ / "src" / "sub" / "..\\..\\x", "only a name here");
  const std::string pack = (dir_ / "p.qmpk").string();

  // Two files given by path that share the name "same.txt" go into one pack; on unpack the second
  // one gets " (2)".
  ASSERT_EQ(run({"pack", (dir_ / "X" / "same.txt").string(), (dir_ / "Y" / "same.txt").string(),
                 "-o", pack})
                .code,
            0);
  ASSERT_EQ(run({"unpack", pack, "-d", (dir_ / "two").string()}).code, 0);
  EXPECT_EQ(tree_of(dir_ / "two"), (std::map<std::string, std::string>{
                                       {"same.txt", "from X"}, {"same (2).txt", "from Y"}}));

  // A name that would climb where "\" separates folders cannot travel; it is named, with the
  // reason, and nothing is packed.
  Outcome refused = run({"pack", (dir_ / "src").string(), "-o", pack, "--force"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err,
            "quillmere-cli: cannot pack sub/..\\..\\x: a name that climbs out of the folder where "
            "\"\\\" separates folders\n");
  // With that file gone, a name holding ":" is the next refusal.
  fs::remove(dir_ / "src" / "sub" / "..\\..\\x");
  spit(dir_ / "src" / "sub" / "12:30.txt", "a colon");
  refused = run({"pack", (dir_ / "src").string(), "-o", pack, "--force"});
  EXPECT_EQ(refused.err,
            "quillmere-cli: cannot pack sub/12:30.txt: a receiver refuses names holding \":\"\n");
  // Removing "sub" leaves only the backslash name, which is allowed.
  fs::remove_all(dir_ / "src" / "sub");

  ASSERT_EQ(run({"pack", (dir_ / "src").string(), "-o", pack, "--force"}).code, 0);
  ASSERT_EQ(run({"unpack", pack, "-d", (dir_ / "bs").string()}).code, 0);
  // The backslash comes back as part of one file name, not as a folder.
  EXPECT_EQ(
      tree_of(dir_ / "bs"),
      (std::map<std::string, std::string>{{"back\\slash.txt", "a backslash is part of the name"}}));
}

TEST_F(PackCli, ExclusionsAreShellPatterns) {
  const fs::path src = dir_ / "site";
  // Each file holds its own name as its content.
  for (const char* name : {"server.key", "Backup.KEY", "notes.txt", "keys.txt", ".env"})
    spit(src / name, name);
  struct Case {
    std::vector<std::string> excludes;
    std::vector<std::string> kept;
  } cases[] = {
      {{"*.key"}, {".env", "keys.txt", "notes.txt"}},
      {{"*key*"}, {".env", "notes.txt"}},
      {{"?otes.*", ".ENV"}, {"Backup.KEY", "keys.txt", "server.key"}},
      {{"*", "ignored"}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"pack", src.string(), "-o", (dir_ / "p.qmpk").string(),
                                     "--force"};
    for (const auto& e : c.excludes) args.insert(args.end(), {"--exclude", e});
    ASSERT_EQ(run(args).code, 0) << c.excludes[0];
    const auto m = nlohmann::json::parse(run({"inspect", (dir_ / "p.qmpk").string()}).out);
    std::vector<std::string> kept;
    for (const auto& e : m["entries"]) kept.push_back(e["path"]);
    EXPECT_EQ(kept, c.kept) << c.excludes[0];
  }
}

TEST_F(PackCli, NamesCannotActOnTheTerminal) {
  const std::string hostile =
      "bell\x07 title\x1b]0;owned\x07 rtl\xE2\x80\xAE"
      "fdp.sh\x7f";
  spit(dir_ / "src" / hostile, "x");
  // A file with the same name already in "out" makes unpack print a "was taken" line that holds
  // the name.
  spit(dir_ / "out" / hostile, "already here");
  const std::string pack = (dir_ / "p.qmpk").string();
  ASSERT_EQ(run({"pack", (dir_ / "src").string(), "-o", pack}).code, 0);

  const Outcome shown = run({"inspect", pack});
  ASSERT_EQ(shown.code, 0) << shown.err;
  const std::string json_name = "bell\\u0007 title\\u001b]0;owned\\u0007 rtl\\u202efdp.sh\\u007f";
  EXPECT_NE(shown.out.find(json_name), std::string::npos) << shown.out;
  EXPECT_EQ(nlohmann::json::parse(shown.out)["entries"][0]["path"], hostile);

  const Outcome unpacked = run({"unpack", pack, "-d", (dir_ / "out").string()});
  ASSERT_EQ(unpacked.code, 0) << unpacked.err;
  const std::string term_name = "bell\\x07 title\\x1b]0;owned\\x07 rtl\\u{202e}fdp.sh\\x7f";
  EXPECT_EQ(unpacked.err, term_name +
                              " was taken: saved as bell\\x07 title\\x1b]0;owned\\x07 "
                              "rtl\\u{202e}fdp (2).sh\\x7f\n");
  // None of the three outputs carries a raw BEL, ESC or DEL that a terminal would act on.
  for (const std::string* out : {&shown.out, &shown.err, &unpacked.err})
    for (const char c : {'\x07', '\x1b', '\x7f'}) EXPECT_EQ(out->find(c), std::string::npos);
}

TEST_F(PackCli, TakenNamesSealedInputAndLinkedDestinations) {
  spit(dir_ / "message.txt", "new");
  const std::string pack = (dir_ / "p.qmpk").string();
  ASSERT_EQ(run({"pack", (dir_ / "message.txt").string(), "-o", pack}).code, 0);
  spit(dir_ / "inbox" / "message.txt", "notes");

  // A name already taken is no failure: the new file takes a free name beside it.
  Outcome r = run({"unpack", pack, "-d", (dir_ / "inbox").string()});
  ASSERT_EQ(r.code, 0) << r.err;
  // A taken name is reported on standard error, but the exit code stays 0.
  EXPECT_EQ(r.err, "message.txt was taken: saved as message (2).txt\n");
  EXPECT_EQ(tree_of(dir_ / "inbox"), (std::map<std::string, std::string>{
                                         {"message.txt", "notes"}, {"message (2).txt", "new"}}));

  // Sealed bytes say how to open them.
  RunOptions with_password;
  with_password.env = {{"QUILLMERE_PASSWORD", "correct horse"}};
  ASSERT_EQ(run({"seal", pack, "-o", (dir_ / "sealed").string()}, with_password).code, 0);
  // Both commands recognise sealed bytes and give the same hint; unpack also needs -d to get past
  // argument checking.
  for (const char* cmd : {"inspect", "unpack"}) {
    std::vector<std::string> args = {cmd, (dir_ / "sealed").string()};
    if (std::string(cmd) == "unpack") args.insert(args.end(), {"-d", (dir_ / "x").string()});
    r = run(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "quillmere-cli: " + (dir_ / "sealed").string() +
                         " is protected with a password; open it first: quillmere-cli unseal " +
                         (dir_ / "sealed").string() + " -o PACK\n");
  }

  // A destination that is a link is refused however it is written.
  fs::create_directory_symlink(dir_ / "inbox", dir_ / "link");
  // With or without a trailing slash, the destination is seen as the link, and the message names
  // it without the slash.
  for (const std::string& d : {(dir_ / "link").string(), (dir_ / "link").string() + "/"}) {
    r = run({"unpack", pack, "-d", d});
    EXPECT_EQ(r.code, 1) << d;
    EXPECT_EQ(r.err, "quillmere-cli: symlink escape at " + (dir_ / "link").string() + "\n") << d;
  }
  // The inbox still holds only its two files, so nothing was written through the link.
  EXPECT_EQ(tree_of(dir_ / "inbox").size(), 2u);
}

// A pattern with "/" names a path in the folder, as in a .gitignore; files a Mac or Windows
// leaves beside a user's own are left out by default; and what was left out is said.
TEST_F(PackCli, PathPatternsLeaveOutWhatTheyNameAndTheCommandSaysWhat) {
  const fs::path src = dir_ / "site";
  // .DS_Store and ._a.txt are the two items left out by default in the first case.
  for (const char* f : {"a.txt", "secret.key", "sub/secret.key", "x/y/app.log", "a.log",
                        "build/out.o", "src/build", ".DS_Store", "._a.txt"})
    spit(src / f, f);
  struct Case {
    std::vector<std::string> excludes;
    std::vector<std::string> kept;
    std::string said;
  } cases[] = {
      {{},
       {"a.log", "a.txt", "build/out.o", "secret.key", "src/build", "sub/secret.key",
        "x/y/app.log"},
       "left out: 2 items \u2014 "},
      {{"sub/secret.key", "**/*.log", "build/"},
       {"a.txt", "secret.key", "src/build"},
       "left out: 6 items \u2014 "},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"pack", src.string(), "-o", (dir_ / "p.qmpk").string(),
                                     "--force"};
    for (const auto& e : c.excludes) args.insert(args.end(), {"--exclude", e});
    const Outcome packed = run(args);
    ASSERT_EQ(packed.code, 0) << packed.err;
    EXPECT_TRUE(packed.err.starts_with(c.said)) << packed.err;
    const auto m = nlohmann::json::parse(run({"inspect", (dir_ / "p.qmpk").string()}).out);
    std::vector<std::string> kept;
    for (const auto& e : m["entries"]) kept.push_back(e["path"]);
    EXPECT_EQ(kept, c.kept) << packed.err;
  }
}

// A selection above the size kept in memory (lowered here) is written a piece at a time: it
// unpacks to the same files, modes and empty folders as the pack made in memory.
TEST_F(PackCli, PackWrittenInPiecesUnpacksAsThePackMadeInMemory) {
  const fs::path src = dir_ / "src";
  std::string text;
  for (int i = 0; i < 40'000; ++i) text += "line " + std::to_string(i % 97) + "\n";
  spit(src / "notes.txt", text);
  spit(src / "bin" / "noise.bin", random_text(300'000, 5));
  spit(src / "run.sh", "#!/bin/sh\n");
  // owner_all is mode 0700, which must survive the round trip.
  fs::permissions(src / "run.sh", fs::perms::owner_all);
  fs::create_directories(src / "empty");
  RunOptions streamed;
  // A threshold of 0 makes every selection large enough to be written in pieces.
  streamed.env = {{"QUILLMERE_STREAM_ABOVE", "0"}};
  // The first pass builds the pack in memory and the second writes it in pieces. Each pass has its
  // own pack file and its own output folder.
  for (const bool pieces : {false, true}) {
    const std::string tag = pieces ? "pieces" : "memory";
    const std::string pack = (dir_ / (tag + ".qmpk")).string();
    const Outcome packed =
        run({"pack", src.string(), "-o", pack}, pieces ? streamed : RunOptions{});
    ASSERT_EQ(packed.code, 0) << tag << ": " << packed.err;
    const Outcome unpacked = run({"unpack", pack, "-d", (dir_ / tag).string()});
    ASSERT_EQ(unpacked.code, 0) << tag << ": " << unpacked.err;
    // tree_of does not record folders, so the empty folder is checked on the next lines.
    EXPECT_EQ(tree_of(dir_ / tag), tree_of(src)) << tag;
    EXPECT_EQ(fs::status(dir_ / tag / "run.sh").permissions(), fs::perms::owner_all) << tag;
    EXPECT_TRUE(fs::is_directory(dir_ / tag / "empty")) << tag;
  }
}

// Refusals name what is wrong: a symbolic link given to be sent is a link (with where it leads),
// not an escape; the other device's address is not "bound" by anyone.
TEST_F(PackCli, RefusalsSayWhatIsWrong) {
  spit(dir_ / "real.txt", "real");
  fs::create_symlink(dir_ / "real.txt", dir_ / "link.txt");
  fs::create_symlink("gone.txt", dir_ / "dangling");
  const std::string link = (dir_ / "link.txt").string(), dangling = (dir_ / "dangling").string();
  // The message gives the canonical path of the target, resolved here in the same way.
  const std::string to_real = "quillmere-cli: cannot pack " + link +
                              ": a symbolic link is not sent; give what it points to instead: " +
                              fs::canonical(dir_ / "real.txt").string() + "\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"pack", link, "-o", (dir_ / "p.qmpk").string()}, to_real},
      {{"send", "--bind", "127.0.0.1", link}, to_real},
      {{"pack", dangling, "-o", (dir_ / "p.qmpk").string()},
       "quillmere-cli: cannot pack " + dangling +
           ": a symbolic link is not sent, and this one points to gone.txt, which is not there\n"},
      {{"receive", "--peer", "8.8.8.8:80", "--pin", "1234", "-d", dir_.string()},
       "quillmere-cli: fast: 8.8.8.8 is not a local-network address; Wi-Fi transfers reach only "
       "private, loopback and link-local addresses\n"},
  };
  for (const auto& c : cases) {
    const Outcome r = run(c.args);
    EXPECT_EQ(r.code, 1) << c.args[0];
    EXPECT_EQ(r.err, c.err);
  }
  // No case left a pack behind.
  EXPECT_FALSE(fs::exists(dir_ / "p.qmpk"));
}
