// Packing from disk, unpacking to disk, and how a user's selection becomes a pack.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "pack_fixtures.hpp"
#include "quillmere/exclude.hpp"
#include "quillmere/hash.hpp"
#include "quillmere/pack.hpp"
#include "quillmere/selection.hpp"

using namespace quillmere;
using quillmere::testing::raw_pack;
using quillmere::testing::read_file;
using quillmere::testing::TempDir;
using quillmere::testing::write_file;
namespace fs = std::filesystem;

namespace {

constexpr PackOptions kAuto{};

template <typename T>
std::string error_of(const Result<T>& r) {
  return r ? std::string("(success)") : r.error().display();
}

std::vector<std::string> paths_of(const Manifest& m) {
  std::vector<std::string> out;
  for (const auto& e : m.entries) out.push_back(e.path);
  return out;
}

// A pack whose entries are taken as given (the writer would refuse some of them).
Bytes pack_with_entries(const std::string& entries_json, std::string_view payload) {
  const std::string json =
      "{\"kind\":\"tree\",\"uncompressed_len\":" + std::to_string(payload.size()) +
      ",\"payload_len\":" + std::to_string(payload.size()) +
      ",\"codec\":\"none\",\"hash_blake3\":\"" + blake3_hex(as_bytes(payload)) +
      "\",\"entries\":" + entries_json + "}";
  return raw_pack(json, as_bytes(payload));
}

}  // namespace

TEST(PackPath, FolderLeavesOutExcludedNamesAndLinks) {
  TempDir t;
  const fs::path root = t / "proj";
  write_file(root / "a" / "b", "AB");
  write_file(root / "a.txt", "a text");
  write_file(root / ".git" / "config", "secret");
  write_file(root / "deep" / "Node_Modules" / "m.js", "js");
  write_file(root / "deep" / "Thumbs.db", "thumbs");
  write_file(root / "deep" / "thumbs.db.bak", "kept");
  write_file(root / "deep" / "back\\slash", "bs");
  write_file(root / "caf\xE9.txt", "latin1 name");
  write_file(t / "outside.txt", "outside");
  fs::create_symlink(t / "outside.txt", root / "link.txt");
  fs::create_directories(root / "empty" / "deeper");

  auto pack = pack_path(root, PayloadKind::Tree, kAuto);
  ASSERT_TRUE(pack) << pack.error().display();
  EXPECT_EQ(pack->manifest.kind, PayloadKind::Tree);
  EXPECT_EQ(pack->manifest.name, "proj");
  EXPECT_EQ(paths_of(pack->manifest),
            (std::vector<std::string>{"a/b", "a.txt", "caf\xEF\xBF\xBD.txt", "deep/back/slash",
                                      "deep/thumbs.db.bak"}));
  auto back = decode_pack(pack->bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(as_chars(back->payload), "ABa textlatin1 namebskept");
  std::uint64_t offset = 0;
  for (const auto& e : back->manifest.entries) {
    EXPECT_EQ(e.offset, offset) << e.path;
    offset += e.size;
  }
}

TEST(PackPath, WhatEachKindOfPathBecomes) {
  TempDir t;
  write_file(t / "note.txt", "hello");
  write_file(t / "bad.txt", "caf\xE9");
  write_file(t / "dir" / "x", "x");
  fs::create_directories(t / "hollow" / "inner");
  write_file(t / "colon" / "a:b", "c");
  fs::create_symlink(t / "note.txt", t / "link");
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);

  auto file = pack_path(t / "note.txt", PayloadKind::File, kAuto);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->manifest.name, "note.txt");
  EXPECT_EQ(file->manifest.entries, (std::vector<PackEntry>{{"note.txt", 5, 0}}));

  auto text = pack_path(t / "note.txt", PayloadKind::TextMarkdown, kAuto);
  ASSERT_TRUE(text);
  EXPECT_FALSE(text->manifest.name);
  EXPECT_EQ(text->manifest.entries, (std::vector<PackEntry>{{"message.md", 5, 0}}));

  auto hollow = pack_path(t / "hollow", PayloadKind::Tree, kAuto);
  ASSERT_TRUE(hollow);
  EXPECT_TRUE(hollow->manifest.entries.empty());
  EXPECT_EQ(hollow->manifest.uncompressed_len, 0u);

  struct Case {
    fs::path path;
    PayloadKind kind;
    std::string error;
  } cases[] = {
      {t / "note.txt", PayloadKind::Tree, "kind mismatch for path"},
      {t / "dir", PayloadKind::File, "kind mismatch for path"},
      {t / "dir", PayloadKind::TextPlain, "kind mismatch for path"},
      {t / "bad.txt", PayloadKind::TextPlain, "text payload is not valid UTF-8"},
      {t / "link", PayloadKind::File, "symlink escape at " + (t / "link").string()},
      {t / "link", PayloadKind::Tree, "symlink escape at " + (t / "link").string()},
      {t / "fifo", PayloadKind::File, "invalid pack: not a file or directory"},
      {t / "colon", PayloadKind::Tree, "hostile path: a:b"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(pack_path(c.path, c.kind, kAuto)), c.error) << c.path;
  EXPECT_TRUE(error_of(pack_path(t / "missing", PayloadKind::File, kAuto)).starts_with("io: "));
}

class Unpack : public ::testing::Test {
 protected:
  TempDir t;
  fs::path dest = t / "out";
};

TEST_F(Unpack, WritesEveryFileOfAFolderPack) {
  write_file(t / "src" / "a" / "b.txt", "nested");
  write_file(t / "src" / "empty", "");
  write_file(t / "src" / "z.bin", std::string(100'000, 'z'));
  auto pack = pack_path(t / "src", PayloadKind::Tree, kAuto);
  ASSERT_TRUE(pack);
  const fs::path deep = t / "new" / "parents" / "out";
  auto m = unpack_to(pack->bytes, deep);
  ASSERT_TRUE(m) << m.error().display();
  EXPECT_EQ(*m, pack->manifest);
  EXPECT_EQ(read_file(deep / "a" / "b.txt"), "nested");
  EXPECT_EQ(read_file(deep / "z.bin"), std::string(100'000, 'z'));
  EXPECT_TRUE(fs::is_regular_file(deep / "empty"));
  EXPECT_EQ(fs::file_size(deep / "empty"), 0u);
}

TEST_F(Unpack, RefusesToLeaveTheDestinationOrReplaceFiles) {
  const std::string d = dest.string();
  struct Case {
    const char* what;
    std::string entries;
    std::string error;
    std::vector<std::string> written;  // files that exist afterwards
  } cases[] = {
      {"file in the way of a folder",
       R"([{"path":"a","size":1,"offset":0},{"path":"a/b","size":1,"offset":1}])",
       "hostile path: " + d + "/a",
       {"a"}},
      {"same path twice",
       R"([{"path":"x","size":1,"offset":0},{"path":"./x","size":1,"offset":1}])",
       "hostile path: refusing to overwrite " + d + "/x",
       {"x"}},
      {"climbing out", R"([{"path":"../x","size":1,"offset":0}])", "hostile path: ../x", {}},
      {"backslashes", R"([{"path":"sub\\x","size":2,"offset":0}])", "(success)", {"sub/x"}},
      {"past the payload",
       R"([{"path":"ok","size":1,"offset":0},{"path":"p","size":2,"offset":1}])",
       "invalid pack: entry exceeds payload",
       {"ok"}},
      {"sum wraps",
       R"([{"path":"w","size":5,"offset":18446744073709551615}])",
       "invalid pack: entry overflow",
       {}},
  };
  for (const auto& c : cases) {
    fs::remove_all(dest);
    auto r = unpack_to(pack_with_entries(c.entries, "ab"), dest);
    EXPECT_EQ(error_of(r), c.error) << c.what;
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dest))
      if (e.is_regular_file()) files.push_back(fs::relative(e.path(), dest).string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, c.written) << c.what;
  }
}

TEST_F(Unpack, NeverWritesThroughLinksOrOverFiles) {
  auto pack = pack_with_entries(R"([{"path":"sub/f","size":2,"offset":0}])", "ab");
  write_file(t / "elsewhere" / "keep", "");

  // The destination itself is a link to a folder.
  fs::create_directory_symlink(t / "elsewhere", t / "linked");
  EXPECT_EQ(error_of(unpack_to(pack, t / "linked")),
            "symlink escape at " + (t / "linked").string());

  // A folder on the way was replaced by a link.
  fs::create_directories(dest);
  fs::create_directory_symlink(t / "elsewhere", dest / "sub");
  EXPECT_EQ(error_of(unpack_to(pack, dest)), "symlink escape at " + (dest / "sub").string());

  // A link where the file would go.
  fs::remove(dest / "sub");
  fs::create_directories(dest / "sub");
  fs::create_symlink(t / "elsewhere" / "f", dest / "sub" / "f");
  EXPECT_EQ(error_of(unpack_to(pack, dest)), "symlink escape at " + (dest / "sub" / "f").string());
  EXPECT_FALSE(fs::exists(t / "elsewhere" / "f"));

  // An existing file is left as it was.
  fs::remove(dest / "sub" / "f");
  write_file(dest / "sub" / "f", "mine");
  EXPECT_EQ(error_of(unpack_to(pack, dest)),
            "hostile path: refusing to overwrite " + (dest / "sub" / "f").string());
  EXPECT_EQ(read_file(dest / "sub" / "f"), "mine");
  EXPECT_EQ(fs::directory_iterator(t / "elsewhere")->path().filename(), "keep");
}

TEST_F(Unpack, NoEntriesCreatesOnlyTheDestinationAndBadPacksNothing) {
  auto m = unpack_to(pack_with_entries("[]", "ab"), dest);
  ASSERT_TRUE(m);
  EXPECT_TRUE(fs::is_directory(dest));
  EXPECT_TRUE(fs::is_empty(dest));

  Bytes damaged = pack_with_entries(R"([{"path":"x","size":2,"offset":0}])", "ab");
  damaged.back() ^= 1;
  EXPECT_EQ(error_of(unpack_to(damaged, t / "never")), "hash mismatch");
  EXPECT_FALSE(fs::exists(t / "never"));
}

TEST(Exclusions, BuiltInAndUserPatterns) {
  for (const char* name :
       {".git", ".GIT", "thumbs.db", "Thumbs.db", "node_modules", "Node_Modules"})
    EXPECT_TRUE(is_excluded_name(name)) << name;
  for (const char* name : {"thumbs.db.bak", ".gitignore", "node_modules2", "git"})
    EXPECT_FALSE(is_excluded_name(name)) << name;

  const std::vector<std::string> patterns = {"  build  ", "*CACHE*", "", "   "};
  const std::vector<std::string> star_log = {"*.log"};
  const std::vector<std::string> stars = {"**"};
  const std::vector<std::string> lone_star = {"*"};
  struct Case {
    const std::vector<std::string>* patterns;
    const char* name;
    bool excluded;
  } cases[] = {
      {&patterns, "Build", true}, {&patterns, "my-cache-dir", true}, {&patterns, "builds", false},
      {&patterns, "", false},     {&star_log, "a.log", false},       {&star_log, "*.log", true},
      {&stars, "anything", true}, {&lone_star, "x", false},          {&lone_star, "*", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_extra_excluded(c.name, *c.patterns), c.excluded) << c.name;
}

TEST(PasteKind, LinksMarkdownOrPlain) {
  struct Case {
    const char* text;
    std::optional<PayloadKind> kind;
  } cases[] = {
      {"https://a.example\n\n  mailto:me@example.org  \n", PayloadKind::TextUriList},
      {"https://a.example\n\nmailto:me@example.org\nsome words", PayloadKind::TextPlain},
      {"see [this](https://a.example)", PayloadKind::TextMarkdown},
      {"  # Title\nbody", PayloadKind::TextMarkdown},
      {"```\ncode\n```", PayloadKind::TextMarkdown},
      {"ftp://a.example", PayloadKind::TextPlain},
      {"just words", PayloadKind::TextPlain},
      {" \n\t ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(paste_kind(c.text), c.kind) << c.text;
}

class Selection : public ::testing::Test {
 protected:
  TempDir t;
  std::vector<std::string> no_patterns;
};

TEST_F(Selection, OneFolderWithAndWithoutUserPatterns) {
  const fs::path root = t / "Photos";
  write_file(root / "keep.txt", "keep");
  write_file(root / "MyCache.txt", "c");
  write_file(root / "dir_CACHE" / "x", "x");
  write_file(root / "sub" / "y", "y");
  write_file(root / ".git" / "HEAD", "h");
  fs::create_symlink(root / "keep.txt", root / "sub" / "link");

  auto plain = pack_send_paths(std::vector{root}, false, no_patterns);
  ASSERT_TRUE(plain) << plain.error().display();
  EXPECT_EQ(plain->title, "Photos");
  EXPECT_EQ(plain->file_count, 4u);
  EXPECT_EQ(plain->skipped, 2u);  // .git and the link
  EXPECT_EQ(plain->pack.bytes, pack_path(root, PayloadKind::Tree, kAuto)->bytes);

  const std::vector<std::string> cache = {"", "*cache*"};
  auto filtered = pack_send_paths(std::vector{root}, true, cache);
  ASSERT_TRUE(filtered) << filtered.error().display();
  EXPECT_EQ(paths_of(filtered->pack.manifest), (std::vector<std::string>{"keep.txt", "sub/y"}));
  EXPECT_EQ(filtered->pack.manifest.name, "Photos");
  EXPECT_EQ(filtered->file_count, 2u);
  EXPECT_EQ(filtered->skipped, 4u);  // MyCache.txt, dir_CACHE, .git, the link
}

TEST_F(Selection, LooseFilesAndSingleFile) {
  write_file(t / "a.txt", "A");
  write_file(t / "b.txt", "BB");
  write_file(t / "dir" / ".git", "not really a repository");
  write_file(t / "folder" / "f", "f");

  auto three = pack_send_paths(std::vector{t / "a.txt", t / "dir" / ".git", t / "b.txt"}, false,
                               no_patterns);
  ASSERT_TRUE(three) << three.error().display();
  EXPECT_EQ(three->title, "2 files");
  EXPECT_EQ(three->file_count, 2u);
  EXPECT_EQ(three->skipped, 0u);
  EXPECT_EQ(three->pack.manifest.name, "files");
  EXPECT_EQ(three->pack.manifest.entries,
            (std::vector<PackEntry>{{"a.txt", 1, 0}, {"b.txt", 2, 1}}));

  auto one = pack_send_paths(std::vector{t / "a.txt"}, false, no_patterns);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->title, "a.txt");
  EXPECT_EQ(one->pack.manifest.kind, PayloadKind::File);
  EXPECT_EQ(one->file_count, 1u);

  auto mixed = pack_send_paths(std::vector{t / "a.txt", t / "folder"}, false, no_patterns);
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error().display(), "io: " + (t / "folder").string() + ": Is a directory");

  const auto none = pack_send_paths(std::vector<fs::path>{}, false, no_patterns);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is<err::NothingSelected>());
  EXPECT_EQ(none.error().display(), "Nothing selected.");
}
