// Packing from disk, unpacking to disk, and how a user's selection becomes a pack.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "pack_fixtures.hpp"
#include "quillmere/exclude.hpp"
#include "quillmere/filename.hpp"
#include "quillmere/hash.hpp"
#include "quillmere/pack.hpp"
#include "quillmere/pack_file.hpp"
#include "quillmere/pack_plan.hpp"
#include "quillmere/selection.hpp"

using namespace quillmere;
using quillmere::testing::raw_pack;
using quillmere::testing::read_file;
using quillmere::testing::TempDir;
using quillmere::testing::write_file;
namespace fs = std::filesystem;

namespace {

// Default options, passed wherever a test does not care about compression.
constexpr PackOptions kAuto{};

template <typename T>
std::string error_of(const Result<T>& r) {
  // Turns a result into one string, so success and each failure text can be compared in a single
  // EXPECT_EQ.
  return r ? std::string("(success)") : r.error().display();
}

// Entry paths in manifest order.
std::vector<std::string> paths_of(const Manifest& m) {
  std::vector<std::string> out;
  for (const auto& e : m.entries) out.push_back(e.path);
  return out;
}

// A pack whose entries are taken as given (the writer would refuse some of them).
Bytes pack_with_entries(const std::string& entries_json, std::string_view payload) {
  // The lengths both equal the payload size because the codec is "none". The hash covers the
  // payload, so a decoder gets past the hash check and reaches the entry checks under test.
  const std::string json =
      "{\"kind\":\"tree\",\"uncompressed_len\":" + std::to_string(payload.size()) +
      ",\"payload_len\":" + std::to_string(payload.size()) +
      ",\"codec\":\"none\",\"hash_blake3\":\"" + blake3_hex(as_bytes(payload)) +
      "\",\"entries\":" + entries_json + "}";
  return raw_pack(json, as_bytes(payload));
}

}  // namespace

// Expected behaviour: built-in names are dropped whatever their case, a near miss such as
// thumbs.db.bak is kept, the link and the empty folders produce no entries, and the Latin-1 byte
// in a name becomes U+FFFD.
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
  // "a/b" comes before "a.txt" even though '.' sorts below '/'. So the expected order follows
  // names within each folder, with a folder's contents right after its own name, rather than a
  // byte sort of whole paths.
  EXPECT_EQ(paths_of(pack->manifest),
            (std::vector<std::string>{"a/b", "a.txt", "caf\xEF\xBF\xBD.txt", "deep/back\\slash",
                                      "deep/thumbs.db.bak"}));
  auto back = decode_pack(pack->bytes);
  ASSERT_TRUE(back);
  // The payload is the files' bytes joined in entry order with nothing between them.
  EXPECT_EQ(as_chars(back->payload), "ABa textlatin1 namebskept");
  std::uint64_t offset = 0;
  // Each entry must start exactly where the previous one ended, beginning at 0.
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
  // A relative target that does not exist, so the link dangles.
  fs::create_symlink("gone.txt", t / "nowhere");
  // A named pipe, which is neither a regular file nor a folder.
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  // A link is named as one, with where it leads: the user meant that file or folder.
  const std::string link_refused =
      "cannot pack " + (t / "link").string() +
      ": a symbolic link is not sent; give what it points to instead: " +
      fs::canonical(t / "note.txt").string();

  auto file = pack_path(t / "note.txt", PayloadKind::File, kAuto);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->manifest.name, "note.txt");
  EXPECT_EQ(file->manifest.entries, (std::vector<PackEntry>{{"note.txt", 5, 0}}));

  // A text kind takes the file's bytes but drops its name: the manifest has no name and the single
  // entry is called message.md.
  auto text = pack_path(t / "note.txt", PayloadKind::TextMarkdown, kAuto);
  ASSERT_TRUE(text);
  EXPECT_FALSE(text->manifest.name);
  EXPECT_EQ(text->manifest.entries, (std::vector<PackEntry>{{"message.md", 5, 0}}));

  // A folder holding only empty folders packs to no entries and zero bytes.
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
      {t / "link", PayloadKind::File, link_refused},
      {t / "link", PayloadKind::Tree, link_refused},
      {t / "nowhere", PayloadKind::File,
       "cannot pack " + (t / "nowhere").string() +
           ": a symbolic link is not sent, and this one points to gone.txt, which is not there"},
      {t / "fifo", PayloadKind::File, "invalid pack: not a file or directory"},
      {t / "colon", PayloadKind::Tree, "cannot pack a:b: a receiver refuses names holding \":\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(pack_path(c.path, c.kind, kAuto)), c.error) << c.path;
  // A missing path fails with the I/O error text, whose tail depends on the system, so only its
  // prefix is checked.
  EXPECT_TRUE(error_of(pack_path(t / "missing", PayloadKind::File, kAuto)).starts_with("io: "));
}

// Every unpacking rule holds both for a pack in memory and for a pack file streamed from disk.
class Unpack : public ::testing::TestWithParam<bool> {
 protected:
  TempDir t;
  fs::path dest = t / "out";

  Result<Unpacked> unpack_into(ByteView pack, const fs::path& to) {
    // Parameter false unpacks the bytes straight from memory. Parameter true writes them to a pack
    // file first and streams that file.
    if (!GetParam()) return quillmere::unpack_into(pack, to);
    const fs::path file = t / "given.qmpk";
    write_file(file, pack);
    return unpack_file(file, to);
  }
  Result<Manifest> unpack_to(ByteView pack, const fs::path& to) {
    auto r = unpack_into(pack, to);
    if (!r) return fail(r.error());
    // Keeps only the manifest, for tests that do not look at renames.
    return std::move(r->manifest);
  }
};
INSTANTIATE_TEST_SUITE_P(FromMemoryAndFromFile, Unpack, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "File" : "Memory"; });

// Covers nested folders, a zero-length file and a larger file. The destination's parents do not
// exist yet and must be created.
TEST_P(Unpack, WritesEveryFileOfAFolderPack) {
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

namespace {

// Everything below `root`, folders with a trailing "/", sorted.
std::vector<std::string> listing(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  // The error_code form stops at the first error and gives an empty list for a missing root
  // instead of throwing.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec))
    out.push_back(fs::relative(it->path(), root).string() + (it->is_directory() ? "/" : ""));
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST_P(Unpack, ChecksEveryEntryBeforeWritingAny) {
  std::string deep;
  // 3000 repeats of "a/" plus "x" make a 6001-byte path, over the 4096-byte limit. The message
  // shows the first 120 bytes, an ellipsis and the full length.
  for (int i = 0; i < 3000; ++i) deep += "a/";
  struct Case {
    const char* what;
    std::string entries;
    std::string error;
    std::vector<std::string> written;  // what exists afterwards
  } cases[] = {
      {"climbing out",
       R"([{"path":"../x","size":1,"offset":0}])",
       "hostile path: ../x: a name \"..\", which climbs out of the folder",
       {}},
      {"climbing out after a good entry",
       R"([{"path":"ok","size":1,"offset":0},{"path":"../x","size":1,"offset":1}])",
       "hostile path: ../x: a name \"..\", which climbs out of the folder",
       {}},
      {"climbing out with backslashes",
       R"([{"path":"ok","size":1,"offset":0},{"path":"..\\..\\x","size":1,"offset":1}])",
       "hostile path: ..\\..\\x: a name that climbs out of the folder where \"\\\" separates "
       "folders",
       {}},
      {"past the payload",
       R"([{"path":"ok","size":1,"offset":0},{"path":"p","size":2,"offset":1}])",
       "invalid pack: entry exceeds payload",
       {}},
      {"sum wraps",
       R"([{"path":"w","size":5,"offset":18446744073709551615}])",
       "invalid pack: entry overflow",
       {}},
      {"sharing payload bytes",
       R"([{"path":"a","size":2,"offset":0},{"path":"b","size":1,"offset":1}])",
       "invalid pack: entries overlap in the payload",
       {}},
      {"a path too deep to hold",
       R"([{"path":"ok","size":1,"offset":0},{"path":")" + deep + R"(x","size":1,"offset":1}])",
       "hostile path: " + deep.substr(0, 120) +
           "\u2026 (6001 bytes): a path longer than 4096 bytes",
       {}},
      {"empty entries anywhere, a backslash in a name",
       R"([{"path":"e","size":0,"offset":1},{"path":"sub\\x","size":2,"offset":0}])",
       "(success)",
       {"e", "sub\\x"}},
  };
  // In every failing case an earlier entry "ok" is valid, yet nothing is written: all entries are
  // checked before the first file is created.
  for (const auto& c : cases) {
    // Each case starts from an empty destination, so the listing shows only what that case wrote.
    fs::remove_all(dest);
    fs::create_directories(dest);
    // Every case shares the payload "ab". The "sum wraps" offset is the largest 64-bit value, so
    // adding size 5 wraps around. In the overlap case, "a" covers bytes 0 to 1 and "b" reuses byte
    // 1.
    const Bytes pack = pack_with_entries(c.entries, "ab");
    EXPECT_EQ(error_of(unpack_to(pack, dest)), c.error) << c.what;
    EXPECT_EQ(listing(dest), c.written) << c.what;
    // inspect runs the same checks on the manifest alone.
    auto view = open_pack(pack);
    ASSERT_TRUE(view) << c.what;
    // The last case shows that a zero-size entry may sit at any offset and that a backslash stays
    // part of the file name: "sub\x" is written as one file, not a folder.
    const Status checked = check_entries(view->manifest);
    EXPECT_EQ(checked ? std::string("(success)") : checked.error().display(), c.error) << c.what;
  }
}

TEST_P(Unpack, TakenNamesGetFreeNumberedNames) {
  write_file(dest / "message.txt", "mine");
  write_file(dest / "notes", "a file where the pack has a folder");
  write_file(dest / "photos" / "old.jpg", "old");
  const std::string entries =
      R"([{"path":"message.txt","size":1,"offset":0},{"path":"notes/a.txt","size":1,"offset":1},)"
      R"({"path":"notes/b.txt","size":1,"offset":2},{"path":"photos/p.jpg","size":1,"offset":3},)"
      R"({"path":"./message.txt","size":1,"offset":4},{"path":"x","size":1,"offset":5},)"
      R"({"path":"x/y","size":1,"offset":6}])";
  // Each entry takes one payload byte in order. "./message.txt" names the same file as
  // "message.txt", so it is numbered again. "x" is written as a file first, which pushes "x/y"
  // into "x (2)".
  auto r = unpack_into(pack_with_entries(entries, "MABPQXY"), dest);
  ASSERT_TRUE(r) << r.error().display();
  // The existing folder "photos" is shared rather than renamed, while the file "notes" blocks a
  // folder and gets a numbered sibling folder.
  EXPECT_EQ(listing(dest),
            (std::vector<std::string>{"message (2).txt", "message (3).txt", "message.txt", "notes",
                                      "notes (2)/", "notes (2)/a.txt", "notes (2)/b.txt", "photos/",
                                      "photos/old.jpg", "photos/p.jpg", "x", "x (2)/", "x (2)/y"}));
  EXPECT_EQ(read_file(dest / "message.txt"), "mine");
  EXPECT_EQ(read_file(dest / "message (2).txt"), "M");
  EXPECT_EQ(read_file(dest / "message (3).txt"), "Q");
  EXPECT_EQ(read_file(dest / "notes (2)" / "b.txt"), "B");
  EXPECT_EQ(read_file(dest / "x (2)" / "y"), "Y");
  using Renamed = std::vector<std::pair<std::size_t, std::string>>;
  // Each pair holds an entry's index and the path it was written to. Entries 3 and 5 kept their
  // names and are absent.
  EXPECT_EQ(r->renamed, (Renamed{{0, "message (2).txt"},
                                 {1, "notes (2)/a.txt"},
                                 {2, "notes (2)/b.txt"},
                                 {4, "message (3).txt"},
                                 {6, "x (2)/y"}}));
}

TEST(NumberedName, KeepsTheExtensionAndTheLengthLimit) {
  EXPECT_EQ(numbered_name("message.txt", 2, false), "message (2).txt");
  // A leading dot does not start an extension, so the number goes after the whole name.
  EXPECT_EQ(numbered_name(".bashrc", 2, false), ".bashrc (2)");
  // With the third argument true, the dot in v1.2 is not taken as the start of an extension.
  EXPECT_EQ(numbered_name("v1.2", 3, true), "v1.2 (3)");
  // Only the last extension is kept after the number.
  EXPECT_EQ(numbered_name("archive.tar.gz", 12, false), "archive.tar (12).gz");
  // 251 + 4 = 255 bytes. Adding " (2)" would reach 259, so the stem is shortened to keep 255 bytes
  // while the number and extension stay whole.
  const std::string long_name = std::string(251, 'n') + ".txt";
  const std::string numbered = numbered_name(long_name, 2, false);
  EXPECT_EQ(numbered.size(), 255u);
  EXPECT_TRUE(numbered.ends_with("n (2).txt")) << numbered;
}

TEST_P(Unpack, NeverWritesThroughLinksOrOverFiles) {
  auto pack = pack_with_entries(R"([{"path":"sub/f","size":2,"offset":0}])", "ab");
  write_file(t / "elsewhere" / "keep", "");

  // The destination itself is a link to a folder.
  fs::create_directory_symlink(t / "elsewhere", t / "linked");
  // The destination itself is a link, so the check fires before anything is created inside it.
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
  // The link's target must not have been created through the link.
  EXPECT_FALSE(fs::exists(t / "elsewhere" / "f"));

  // The link is refused however the destination is written.
  EXPECT_EQ(error_of(unpack_to(pack, t / "linked/")),
            "symlink escape at " + (t / "linked").string());

  // An existing file is left as it was; the entry gets a free name beside it.
  fs::remove(dest / "sub" / "f");
  // An existing regular file is not an escape: the pack entry lands beside it as "f (2)".
  write_file(dest / "sub" / "f", "mine");
  EXPECT_EQ(error_of(unpack_to(pack, dest)), "(success)");
  EXPECT_EQ(read_file(dest / "sub" / "f"), "mine");
  EXPECT_EQ(read_file(dest / "sub" / "f (2)"), "ab");
  // The first entry of the link target is still the untouched "keep".
  EXPECT_EQ(fs::directory_iterator(t / "elsewhere")->path().filename(), "keep");
}

TEST_P(Unpack, NoEntriesCreatesOnlyTheDestinationAndBadPacksNothing) {
  // Empty entries still create the destination folder, and leave it empty.
  auto m = unpack_to(pack_with_entries("[]", "ab"), dest);
  ASSERT_TRUE(m);
  EXPECT_TRUE(fs::is_directory(dest));
  EXPECT_TRUE(fs::is_empty(dest));

  Bytes damaged = pack_with_entries(R"([{"path":"x","size":2,"offset":0}])", "ab");
  // Flipping one bit of the last byte makes the hash check fail. Since "never" does not exist
  // afterwards, that check happens before the destination is created.
  damaged.back() ^= 1;
  EXPECT_EQ(error_of(unpack_to(damaged, t / "never")), "hash mismatch");
  EXPECT_FALSE(fs::exists(t / "never"));
}

TEST(Exclusions, BuiltInAndUserPatterns) {
  // Built-in names match only whole names, ignoring case. ".gitignore" and "node_modules2" show
  // that no prefix match is made.
  for (const char* name :
       {".git", ".GIT", "thumbs.db", "Thumbs.db", "node_modules", "Node_Modules"})
    EXPECT_TRUE(is_excluded_name(name)) << name;
  for (const char* name : {"thumbs.db.bak", ".gitignore", "node_modules2", "git"})
    EXPECT_FALSE(is_excluded_name(name)) << name;

  struct Case {
    std::vector<std::string> patterns;
    const char* name;
    bool excluded;
  } cases[] = {
      {{"  build  ", "*CACHE*", "", "   "}, "Build", true},
      {{"  build  ", "*CACHE*", "", "   "}, "my-cache-dir", true},
      {{"  build  ", "*CACHE*", "", "   "}, "builds", false},
      {{"  build  ", "*CACHE*", "", "   "}, "", false},
      {{"*.key"}, "server.key", true},
      {{"*.KEY"}, "Server.Key", true},
      {{"*.key"}, "server.key.pub", false},
      {{"*.log"}, "*.log", true},
      {{"*"}, "x", true},
      {{"*"}, ".env", true},
      {{"**"}, "anything", true},
      {{"file?.txt"}, "file1.txt", true},
      {{"file?.txt"}, "file10.txt", false},
      {{"caf?"}, "caf\xC3\xA9", true},
      {{"[ab]*"}, "Beta", true},
      {{"[!ab]*"}, "beta", false},
      {{"photo[0-9].jpg"}, "photo7.jpg", true},
      {{"photo[0-9].jpg"}, "photoX.jpg", false},
      {{"file[1].txt"}, "file[1].txt", true},
      {{"\\*"}, "*", true},
      {{"\\*"}, "x", false},
      {{"a*b*c*d*e*f*g*h*z"},
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
       false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_extra_excluded(c.name, c.patterns), c.excluded) << c.patterns[0] << " " << c.name;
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

  // The second argument false, with no patterns, must give the same bytes as packing the folder
  // directly.
  auto plain = pack_send_paths(std::vector{root}, false, no_patterns);
  ASSERT_TRUE(plain) << plain.error().display();
  EXPECT_EQ(plain->title, "Photos");
  // The four files are keep.txt, MyCache.txt, dir_CACHE/x and sub/y.
  EXPECT_EQ(plain->file_count, 4u);
  EXPECT_EQ(plain->skipped, 2u);  // .git and the link
  EXPECT_EQ(plain->pack.bytes, pack_path(root, PayloadKind::Tree, kAuto)->bytes);

  const std::vector<std::string> cache = {"", "*cache*"};
  // With the flag true the patterns apply. The empty pattern is ignored, and "*cache*" matches
  // both names whatever their case. The folder dir_CACHE counts as one skipped item, not per file.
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

  // A file named .git given directly is dropped from the pack without being counted in skipped.
  auto three = pack_send_paths(std::vector{t / "a.txt", t / "dir" / ".git", t / "b.txt"}, false,
                               no_patterns);
  ASSERT_TRUE(three) << three.error().display();
  EXPECT_EQ(three->title, "2 files");
  EXPECT_EQ(three->file_count, 2u);
  EXPECT_EQ(three->skipped, 0u);
  // Several loose files are packed under the name "files".
  EXPECT_EQ(three->pack.manifest.name, "files");
  EXPECT_EQ(three->pack.manifest.entries,
            (std::vector<PackEntry>{{"a.txt", 1, 0}, {"b.txt", 2, 1}}));

  auto one = pack_send_paths(std::vector{t / "a.txt"}, false, no_patterns);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->title, "a.txt");
  EXPECT_EQ(one->pack.manifest.kind, PayloadKind::File);
  EXPECT_EQ(one->file_count, 1u);

  // A folder mixed with files is opened as a file and fails with the system's I/O error.
  auto mixed = pack_send_paths(std::vector{t / "a.txt", t / "folder"}, false, no_patterns);
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error().display(), "io: " + (t / "folder").string() + ": Is a directory");

  const auto none = pack_send_paths(std::vector<fs::path>{}, false, no_patterns);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is<err::NothingSelected>());
  EXPECT_EQ(none.error().display(), "Nothing selected.");
}

TEST_F(Selection, EveryPackUnpacksWhateverTheNamesOnDisk) {
  // Three loose files of one name, and a folder whose names read the same once invalid UTF-8 is
  // replaced: a file and a folder among them.
  for (const char* d : {"X", "Y", "Z"}) write_file(t / d / "same.txt", d);
  const fs::path root = t / "tree";
  write_file(root / "caf\xE9.txt", "e9");
  write_file(root / "caf\xE8.txt", "e8");
  write_file(root / "x\xFE" / "y", "folder");
  write_file(root / "x\xFF", "file");
  write_file(root / "back\\slash.txt", "bs");

  auto loose =
      pack_send_paths(std::vector{t / "X" / "same.txt", t / "Y" / "same.txt", t / "Z" / "same.txt"},
                      false, no_patterns);
  ASSERT_TRUE(loose) << loose.error().display();
  // Loose files with one name are numbered in the order given.
  EXPECT_EQ(paths_of(loose->pack.manifest),
            (std::vector<std::string>{"same.txt", "same (2).txt", "same (3).txt"}));

  auto tree = pack_send_paths(std::vector{root}, false, no_patterns);
  ASSERT_TRUE(tree) << tree.error().display();
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  // After replacement, the two caf names and the two x names collide. The folder x\xFE is listed
  // before the file x\xFF, so the folder keeps the plain name and the file becomes " (2)".
  EXPECT_EQ(paths_of(tree->pack.manifest),
            (std::vector<std::string>{"back\\slash.txt", "caf" + r + ".txt", "caf" + r + " (2).txt",
                                      "x" + r + "/y", "x" + r + " (2)"}));

  // Output folders are named after each manifest, "files" and "tree". No renames are expected
  // because the pack already made every name unique.
  for (const auto* sel : {&*loose, &*tree}) {
    const fs::path out = t / ("out-" + *sel->pack.manifest.name);
    auto unpacked = unpack_into(sel->pack.bytes, out);
    ASSERT_TRUE(unpacked) << unpacked.error().display();
    EXPECT_TRUE(unpacked->renamed.empty());
  }
  EXPECT_EQ(read_file(t / "out-files" / "same (3).txt"), "Z");
  EXPECT_EQ(read_file(t / "out-tree" / ("x" + r + " (2)")), "file");
  EXPECT_EQ(read_file(t / "out-tree" / "back\\slash.txt"), "bs");
}

TEST_F(Selection, RefusesBeforeReadingAnything) {
  // A name no receiver accepts is named with the reason; a file past the cap is refused by its
  // size alone (the sparse file is never read: reading 50 GiB would take minutes).
  write_file(t / "photos" / "a.jpg", "a");
  write_file(t / "photos" / "sub" / "12:30.jpg", "b");
  { std::ofstream big(t / "huge.bin"); }
  // Exactly one byte over kMaxPayload.
  fs::resize_file(t / "huge.bin", kMaxPayload + 1);
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);

  struct Case {
    std::vector<fs::path> paths;
    std::string error;
  } cases[] = {
      {{t / "photos"}, "cannot pack sub/12:30.jpg: a receiver refuses names holding \":\""},
      {{t / "huge.bin"}, "payload exceeds cap (53687091201 > 53687091200 bytes)"},
      {{t / "photos" / "a.jpg", t / "huge.bin"},
       "payload exceeds cap (53687091202 > 53687091200 bytes)"},
      {{t / "photos" / "a.jpg", t / "fifo"},
       "io: " + (t / "fifo").string() + ": not a regular file"},
  };
  for (const auto& c : cases) {
    auto r = pack_send_paths(c.paths, false, no_patterns);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().display(), c.error);
  }
}
