/*
 * Tests the recent-items history inside a throwaway config folder. record() turns a decoded pack
 * into a RecentItem with its kept files, text, snippet and thumbnail. store() and load() keep the
 * JSON list and prune item folders, and remove(), clear(), set_saved_to() and save_copy() each act
 * on items. SetUp makes a fresh temporary folder and points QUILLMERE_CONFIG_DIR at it, so every
 * history path resolves inside it, and TearDown deletes it. Helpers build packs in memory,
 * including text packs, folder packs from name/content pairs and gradient PNGs, plus sparse files
 * big enough to reach the size limit without filling the disk.
 */
#include "recent/recent.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "quillmere/filename.hpp"
#include "quillmere/fingerprint.hpp"
#include "quillmere/pack.hpp"
#include "quillmere/text.hpp"
#include "recent/recent_internal.hpp"
#include "settings.hpp"

namespace fs = std::filesystem;
using namespace quillmere;
using namespace quillmere::desktop::recent;

namespace {

// Decimal megabytes and binary mebibytes are both used, so the size-limit cases can land exactly
// on the limit or just past it.
constexpr std::uint64_t MB = 1'000'000;
constexpr std::uint64_t MiB = 1 << 20;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates any missing parent folders first, then replaces the file's whole content with `text`.
void put(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A file of `size` bytes that takes no room on disk.
void sparse(const fs::path& p, std::uint64_t size) {
  fs::create_directories(p.parent_path());
  // ftruncate grows the new empty file to `size` without writing any data, so a 500 MB case costs
  // no disk space while its length still counts in full.
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // A failed ASSERT here only returns from this helper; the calling test goes on.
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

// Appends v as four big-endian bytes, most significant first, which is the order PNG uses for
// chunk lengths, image sizes and CRCs.
void be32(std::string& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>(v >> s));
}

// A plain RGB PNG with a horizontal gradient.
std::string png(std::uint32_t w, std::uint32_t h) {
  // Each raw scanline is filter byte 0 followed by w RGB pixels whose red is x and green is y,
  // both cut to a byte. The image is therefore not flat, and making a thumbnail needs a real
  // decode.
  std::string raw;
  for (std::uint32_t y = 0; y < h; ++y) {
    raw.push_back(0);
    for (std::uint32_t x = 0; x < w; ++x) raw += {static_cast<char>(x), static_cast<char>(y), 90};
  }
  // compressBound gives the worst-case size; compress writes the real compressed length back into
  // zlen, and that length then trims the buffer.
  uLongf zlen = compressBound(raw.size());
  std::string z(zlen, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &zlen, reinterpret_cast<const Bytef*>(raw.data()),
           raw.size());
  z.resize(zlen);
  std::string out = "\x89PNG\r\n\x1a\n";
  // Each chunk is the data length, then the type and the data, then the CRC-32 of type plus data,
  // as the PNG format requires.
  auto chunk = [&](std::string_view type, const std::string& data) {
    be32(out, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type) + data;
    out += body;
    be32(out, static_cast<std::uint32_t>(
                  crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
  };
  std::string ihdr;
  be32(ihdr, w);
  be32(ihdr, h);
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  chunk("IHDR", ihdr);
  chunk("IDAT", z);
  chunk("IEND", "");
  return out;
}

// Reads back the width and height that png() wrote. They follow the 8-byte signature and the IHDR
// chunk's length and type, so they sit at offsets 16 and 20 as big-endian words. bytes.at throws
// instead of reading past a file that is too short.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& bytes) {
  auto at = [&](std::size_t i) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) v = v << 8 | static_cast<unsigned char>(bytes.at(i + k));
    return v;
  };
  return {at(16), at(20)};
}

// Borrows the string's bytes without copying them, so the string must outlive the view.
ByteView view(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Lays the files end to end in one payload and gives each entry its path, length and offset. For
// example, files of 3 and 5 bytes get offsets 0 and 3.
Pack tree_pack(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<PackEntry> entries;
  std::string payload;
  for (const auto& [path, data] : files) {
    entries.push_back({path, data.size(), payload.size()});
    payload += data;
  }
  auto p = assemble(PayloadKind::Tree, "folder", entries, view(payload), {});
  EXPECT_TRUE(p.has_value());
  return std::move(*p);
}

// Decodes the pack back into its manifest and payload, then records it with Method::Light and the
// given title; the two boolean arguments are the same in every test.
RecentItem record_pack(const Pack& pack, std::string_view title) {
  auto decoded = decode_pack(pack.bytes);
  EXPECT_TRUE(decoded.has_value());
  return record(pack.bytes, decoded->manifest, decoded->payload, false, Method::Light, title,
                false);
}

// A bare item with a chosen id and nothing on disk. Tests that need files put them under dir()
// themselves.
RecentItem item_with_id(std::string id) {
  RecentItem it;
  it.id = std::move(id);
  it.method = Method::Fast;
  it.title = "t";
  it.kind = ItemKind::Tree;
  return it;
}

std::vector<std::string> ids(const std::vector<RecentItem>& items) {
  std::vector<std::string> out;
  for (const auto& it : items) out.push_back(it.id);
  return out;
}

class RecentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so afterwards tmpl holds the name of the folder it
    // created.
    std::string tmpl = (fs::temp_directory_path() / "qm-recent-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    tmp_ = tmpl;
    // The setenv below, with overwrite set to 1, sends recent_root(), recent_json_path() and every
    // item's dir() into this test's folder.
    config_ = tmp_ / "config";
    ::setenv("QUILLMERE_CONFIG_DIR", config_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("QUILLMERE_CONFIG_DIR");
    fs::remove_all(tmp_);
  }
  fs::path tmp_, config_;
};

TEST_F(RecentTest, TextKindsKeepTextAndA400CharacterSnippet) {
  const struct {
    PayloadKind kind;
    const char* name;
  } cases[] = {{PayloadKind::TextPlain, "text"},
               {PayloadKind::TextMarkdown, "text"},
               {PayloadKind::TextUriList, "link"}};
  std::string text;
  for (int i = 0; i < 450; ++i) text += "é";  // two bytes each: the cut is by characters
  // Each text kind must keep the full text in text.txt and a snippet of exactly 400 scalars. With
  // 450 two-byte "é" characters the text is 900 bytes and the snippet 800 bytes; cutting at byte
  // 400 would give only 200 characters.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pack = pack_text(c.kind, text, {});
    ASSERT_TRUE(pack);
    const RecentItem item = record_pack(*pack, "Text");
    EXPECT_EQ(kind_name(item.kind), c.name);
    ASSERT_TRUE(item.snippet);
    EXPECT_EQ(count_scalars(*item.snippet), 400u);
    EXPECT_TRUE(text.starts_with(*item.snippet));
    EXPECT_EQ(slurp(item.dir() / "text.txt"), text);
    EXPECT_EQ(item.text(), text);
    // load() lists the newest item first, so the item just recorded must be at the front.
    EXPECT_EQ(load().front(), item);
  }
}

TEST_F(RecentTest, FolderGetsThumbnailOfFirstImageAndSnippetOfFirstTextFile) {
  const std::string notes(500, 'n');
  // The files are given out of sorted order. Kept files come back sorted, so a.png is the first
  // image even though z.png was listed before it.
  const Pack pack = tree_pack({{"notes.md", notes},
                               {"z.png", png(40, 40)},
                               {"a.png", png(600, 300)},
                               {"b.txt", "later text"}});
  const RecentItem item = record_pack(pack, "Folder");
  EXPECT_EQ(item.kind, ItemKind::Tree);
  EXPECT_EQ(item.file_count, 4u);
  EXPECT_EQ(item.bytes, pack.manifest.uncompressed_len);
  EXPECT_EQ(item.hash, quillmere::pack_fingerprint(pack.bytes));
  // The id has the form "<at>-<four characters>": the number before the dash equals item.at, and
  // exactly four characters follow the dash.
  EXPECT_EQ(item.at, std::stoull(item.id.substr(0, item.id.find('-'))));
  EXPECT_EQ(item.id.size() - item.id.find('-') - 1, 4u);

  const fs::path kept = item.dir() / "files";
  EXPECT_EQ(item.files(), (std::vector<fs::path>{kept / "a.png", kept / "b.txt", kept / "notes.md",
                                                 kept / "z.png"}));
  EXPECT_EQ(item.first_image(), kept / "a.png");
  // The first text file in sorted order is b.txt.
  EXPECT_EQ(item.snippet, "later text");
  const auto thumb = slurp(item.dir() / "thumb.png");
  ASSERT_GT(thumb.size(), 24u);
  // a.png is 600 x 300, and its thumbnail comes out 256 x 128, the same 2:1 shape.
  EXPECT_EQ(png_size(thumb), std::make_pair(256u, 128u));

  // Only the first text file is read, and only its first 400 bytes.
  const RecentItem md = record_pack(tree_pack({{"notes.md", notes}}), "Notes");
  // With no image in the folder, no thumb.png is written; the snippet is the first 400 of the 500
  // bytes.
  EXPECT_EQ(md.snippet, notes.substr(0, 400));
  EXPECT_FALSE(fs::exists(md.dir() / "thumb.png"));
}

// A received "picture" that is a vector drawing (or a document) is decoded by no loader that
// libvips marks as unfit for untrusted input: it gets no thumbnail.
TEST_F(RecentTest, PicturesOfUntrustedFormatsGetNoThumbnail) {
  const std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\">"
      "<rect width=\"64\" height=\"64\" fill=\"red\"/></svg>";
  // The SVG is stored under a .png name, so first_image() still picks it by its extension, yet no
  // thumbnail is made from its content.
  const RecentItem drawing = record_pack(tree_pack({{"drawing.png", svg}}), "Drawing");
  EXPECT_EQ(drawing.first_image(), drawing.dir() / "files" / "drawing.png");
  EXPECT_FALSE(fs::exists(drawing.dir() / "thumb.png"));
  // A real picture still gets one.
  const RecentItem picture = record_pack(tree_pack({{"a.png", png(40, 40)}}), "Picture");
  EXPECT_TRUE(fs::exists(picture.dir() / "thumb.png"));
}

TEST_F(RecentTest, FortyFirstItemDropsTheOldest) {
  std::vector<RecentItem> recorded;
  // Recording 41 items against a cap of 40 removes the oldest, recorded[0], from both the list and
  // the disk. recorded[1] becomes the last entry and keeps its text.
  for (int i = 0; i < 41; ++i) {
    auto pack = pack_text(PayloadKind::TextPlain, "item " + std::to_string(i), {});
    ASSERT_TRUE(pack);
    recorded.push_back(record_pack(*pack, std::to_string(i)));
  }
  const auto items = load();
  ASSERT_EQ(items.size(), 40u);
  EXPECT_EQ(items.front().id, recorded.back().id);
  EXPECT_EQ(items.back().id, recorded[1].id);
  EXPECT_FALSE(fs::exists(recorded[0].dir()));
  EXPECT_TRUE(fs::exists(recorded[1].dir() / "text.txt"));
}

// Going from newest to oldest, items keep files/ until the running total passes the limit, and
// every older item then loses files/, even a small one. These cases put the limit at 400 MiB =
// 419,430,400 bytes: two items of 200 MiB add up to exactly that and both stay, while one byte
// more drops the older. 300 MB + 300 MB = 600 MB goes over, so a 1-byte third item is dropped as
// well. In every case the newest item keeps its files, even when it alone is over the limit, and
// thumb.png always stays.
TEST_F(RecentTest, SizeLimitDropsFilesOfOlderItemsOnly) {
  const struct {
    const char* name;
    std::vector<std::uint64_t> sizes;  // newest first
    std::vector<bool> keeps;
  } cases[] = {
      {"three of 300 MB", {300 * MB, 300 * MB, 300 * MB}, {true, false, false}},
      {"exactly the limit", {200 * MiB, 200 * MiB}, {true, true}},
      {"one byte over", {200 * MiB, 200 * MiB + 1}, {true, false}},
      {"small after large", {300 * MB, 300 * MB, 1}, {true, false, false}},
      {"newest alone too large", {500 * MB, 1}, {true, false}},
      {"all small", {100 * MB, 100 * MB, 100 * MB}, {true, true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    std::vector<RecentItem> items;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      // The ids are 100-0000, 100-0001 and so on, in the order given, newest first. Only files/
      // carries size; thumb.png must survive the pruning.
      items.push_back(item_with_id("100-000" + std::to_string(i)));
      sparse(items.back().dir() / "files" / "big.bin", c.sizes[i]);
      put(items.back().dir() / "thumb.png", "thumb");
    }
    store(items);
    const auto loaded = load();
    // store() keeps the list in the order it was given.
    EXPECT_EQ(ids(loaded), ids(items));
    for (std::size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(fs::exists(items[i].dir() / "files"), c.keeps[i]) << "item " << i;
      EXPECT_TRUE(fs::exists(items[i].dir() / "thumb.png")) << "item " << i;
    }
  }
}

TEST_F(RecentTest, StoreRemovesUnlistedFoldersAndWritesAllKeysInOrder) {
  RecentItem kept = item_with_id("1700000000-0042");
  put(kept.dir() / "text.txt", "x");
  // An unlisted item folder and a stray file sit under the root. store() deletes both and keeps
  // only the listed item's folder, which is why exactly one entry is left.
  put(recent_root() / "1600000000-0001" / "text.txt", "orphan");
  put(recent_root() / "stray.txt", "orphan");
  store({kept});
  EXPECT_TRUE(fs::exists(kept.dir() / "text.txt"));
  EXPECT_EQ(std::distance(fs::directory_iterator(recent_root()), fs::directory_iterator()), 1);

  const std::string json = slurp(recent_json_path());
  // The list is written with two-space indentation, and each object starts with id and then sent.
  EXPECT_TRUE(json.starts_with("[\n  {\n    \"id\": \"1700000000-0042\",\n    \"sent\": false,"));
  // Each key must appear after the previous one, so this checks order as well as presence. Every
  // key is written even when it has no value; snippet and saved_to appear as null.
  std::size_t last = 0;
  for (const char* key : {"id", "sent", "method", "title", "bytes", "hash", "at", "kind", "snippet",
                          "file_count", "saved_to", "protected"}) {
    const auto at = json.find(fmt::format("\"{}\":", key));
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_GT(at, last) << key;
    last = at;
  }
  EXPECT_NE(json.find("\"snippet\": null"), std::string::npos);
  EXPECT_NE(json.find("\"saved_to\": null"), std::string::npos);
}

TEST_F(RecentTest, MethodsAndKindsAreStoredByName) {
  const std::pair<Method, const char*> methods[] = {
      {Method::Light, "light"}, {Method::Fast, "fast"}, {Method::Paper, "paper"}};
  const std::pair<ItemKind, const char*> kinds[] = {{ItemKind::File, "file"},
                                                    {ItemKind::Tree, "tree"},
                                                    {ItemKind::Text, "text"},
                                                    {ItemKind::Link, "link"}};
  // Each of the 12 method and kind pairs must be written by name and read back to an equal item.
  for (const auto& [method, method_text] : methods) {
    for (const auto& [kind, kind_text] : kinds) {
      SCOPED_TRACE(fmt::format("{} {}", method_text, kind_text));
      RecentItem item = item_with_id("1-0001");
      item.method = method;
      item.kind = kind;
      const std::string json = items_to_json({item});
      EXPECT_NE(json.find(fmt::format("\"method\": \"{}\",", method_text)), std::string::npos);
      EXPECT_NE(json.find(fmt::format("\"kind\": \"{}\",", kind_text)), std::string::npos);
      EXPECT_EQ(items_from_json(json), std::vector<RecentItem>{item});
    }
  }
  // A name this program never writes reads as what the screens have always shown for it: sent
  // by codes, holding files.
  const auto odd = items_from_json(
      R"([{"id":"1-0001","sent":true,"method":"carrier pigeon","title":"T","bytes":5,"hash":"h","at":1,"kind":"Text"}])");
  // The unknown method "carrier pigeon" reads as Light. The capitalised kind "Text" matches no
  // name and reads as File, so names must match exactly, case included.
  ASSERT_EQ(odd.size(), 1u);
  EXPECT_EQ(odd[0].method, Method::Light);
  EXPECT_EQ(odd[0].kind, ItemKind::File);
  EXPECT_FALSE(odd[0].holds_text());
}

TEST_F(RecentTest, DamagedListReadsAsEmpty) {
  const std::string good =
      R"({"id":"1-0001","sent":true,"method":"paper","title":"T","bytes":5,"hash":"h","at":1,"kind":"file")";
  // Each case is damaged in its own way: empty, not JSON, not an array, a non-object entry,
  // required keys missing (id among them), an id that is a number, negative bytes, or sent given
  // as a string. Any one of these makes load() return nothing.
  const char* cases[] = {
      "",
      "not json",
      "{}",
      "[1]",
      "[{\"sent\":true}]",
      R"([{"sent":true,"method":"paper","title":"T","bytes":5,"hash":"h","at":1,"kind":"file"}])",
      R"([{"id":7,"sent":true,"method":"paper","title":"T","bytes":5,"hash":"h","at":1,"kind":"file"}])",
      R"([{"id":"1-0001","sent":true,"method":"paper","title":"T","bytes":-5,"hash":"h","at":1,"kind":"file"}])",
      R"([{"id":"1-0001","sent":"yes","method":"paper","title":"T","bytes":5,"hash":"h","at":1,"kind":"file"}])",
  };
  EXPECT_TRUE(load().empty());  // no file at all
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    put(recent_json_path(), text);
    EXPECT_TRUE(load().empty());
  }
  // A damaged item spoils the whole file, even after a good one.
  put(recent_json_path(), "[" + good + "}, " + good + ", \"snippet\": 3}]");
  EXPECT_TRUE(load().empty());

  // Optional keys may be missing; unknown keys are ignored.
  put(recent_json_path(), "[" + good + ", \"extra\": [1, 2]}]");
  // Absent optional keys give defaults: no snippet, no saved_to, file_count 0 and not protected.
  const auto items = load();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].snippet, std::nullopt);
  EXPECT_EQ(items[0].file_count, 0u);
  EXPECT_EQ(items[0].saved_to, std::nullopt);
  EXPECT_FALSE(items[0].is_protected);
  EXPECT_EQ(items[0].title, "T");
  EXPECT_TRUE(items[0].sent);
}

TEST_F(RecentTest, TamperedIdsNeverReachOutsideTheHistory) {
  const std::string bad_ids[] = {"..",    ".",    "",     "a/b",
                                 "../..", "/tmp", "x\\y", std::string("a\0b", 3)};
  // These files under config_ carry the names an item folder holds, files/ and text.txt, so a bad
  // id that resolved to a path outside the history would reach them.
  const fs::path precious = config_ / "files" / "precious.txt";
  put(precious, "mine");
  put(config_ / "text.txt", "outside");

  for (const auto& id : bad_ids) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(is_valid_id(id));
    // A valid item sits beside the bad one, and load() drops only the bad one.
    std::vector<RecentItem> items = {item_with_id("2-0002"), item_with_id(id)};
    put(recent_json_path(), items_to_json(items));
    EXPECT_EQ(ids(load()), std::vector<std::string>{"2-0002"});

    // Handed to the store directly, behind a newest item over the size limit.
    sparse(items[0].dir() / "files" / "big.bin", 500 * MB);
    // The 500 MB newest item puts every older item over the limit, so store() prunes the bad
    // item's files. Both that pruning and remove(id) must leave precious.txt, config_/text.txt and
    // the newest item's big.bin in place.
    store(items);
    remove(id);
    // An item with a bad id lists no files and reads no text.
    EXPECT_TRUE(items[1].files().empty());
    EXPECT_EQ(items[1].text(), "");
    EXPECT_EQ(slurp(precious), "mine");
    EXPECT_TRUE(fs::exists(config_ / "text.txt"));
    EXPECT_TRUE(fs::exists(items[0].dir() / "files" / "big.bin"));
  }
  EXPECT_TRUE(is_valid_id("1700000000-0042"));
}

TEST_F(RecentTest, SavedToRemoveAndClear) {
  auto a = record_pack(*pack_text(PayloadKind::TextPlain, "a", {}), "A");
  auto b = record_pack(*pack_text(PayloadKind::TextPlain, "b", {}), "B");
  // a was recorded first, so it is older and comes second after load().
  set_saved_to(a.id, "/somewhere/a");
  auto items = load();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].saved_to, "/somewhere/a");
  EXPECT_EQ(items[0].saved_to, std::nullopt);

  remove(a.id);
  EXPECT_EQ(ids(load()), std::vector<std::string>{b.id});
  EXPECT_FALSE(fs::exists(a.dir()));
  EXPECT_TRUE(fs::exists(b.dir()));

  // clear() removes both the item folders' root and the JSON list.
  clear();
  EXPECT_TRUE(load().empty());
  EXPECT_FALSE(fs::exists(recent_root()));
  EXPECT_FALSE(fs::exists(recent_json_path()));
}

TEST_F(RecentTest, SaveCopyOfOneFileNeverOverwrites) {
  RecentItem item = item_with_id("3-0003");
  put(item.dir() / "files" / "report.pdf", "new report");
  const fs::path dest = tmp_ / "out";
  put(dest / "report.pdf", "old report");

  // report.pdf already exists, so the copy goes to "report (2).pdf" and the next one to "report
  // (3).pdf"; the existing file is never written.
  auto first = save_copy(item, dest);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(*first, dest / "report (2).pdf");
  auto second = save_copy(item, dest);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, dest / "report (3).pdf");
  EXPECT_EQ(slurp(*second), "new report");
  EXPECT_EQ(slurp(dest / "report.pdf"), "old report");

  // A destination that cannot be a folder is an error, not a silent success.
  auto bad = save_copy(item, dest / "report.pdf");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is<err::Io>());
}

// A kept file that only its owner may read, or that runs, is saved so: Save… never opens up
// what arrived closed.
TEST_F(RecentTest, SaveCopyKeepsWhoMayReadAndRunEachFile) {
  RecentItem item = item_with_id("6-0006");
  put(item.dir() / "files" / "id_ed25519", "key");
  put(item.dir() / "files" / "run.sh", "#!/bin/sh");
  // The two files get modes 0600 and 0700, and the saved copies must carry the same modes.
  fs::permissions(item.dir() / "files" / "id_ed25519", fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(item.dir() / "files" / "run.sh", fs::perms::owner_all);
  auto saved = save_copy(item, tmp_ / "out");
  ASSERT_TRUE(saved) << saved.error().display();
  EXPECT_EQ(fs::status(*saved / "id_ed25519").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(*saved / "run.sh").permissions(), fs::perms::owner_all);
}

TEST_F(RecentTest, SaveCopyOfSeveralFilesMakesAFolderNamedAfterTheTitle) {
  RecentItem item = item_with_id("4-0004");
  item.title = "a/b: c?";
  put(item.dir() / "files" / "one.txt", "1");
  put(item.dir() / "files" / "sub" / "two.txt", "22");
  const fs::path dest = tmp_ / "out";

  // With several kept files, save_copy makes a folder named after the title with '/', ':' and '?'
  // each turned into '_' and spaces kept, so "a/b: c?" becomes "a_b_ c_". Subfolders are copied
  // too.
  auto first = save_copy(item, dest);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(*first, dest / "a_b_ c_");
  EXPECT_EQ(slurp(*first / "one.txt"), "1");
  EXPECT_EQ(slurp(*first / "sub" / "two.txt"), "22");
  // The first folder now exists, so the second copy takes "a_b_ c_ (2)".
  auto second = save_copy(item, dest);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, dest / "a_b_ c_ (2)");
  EXPECT_EQ(slurp(*second / "sub" / "two.txt"), "22");

  // Nothing kept: the folder name comes back but nothing is created.
  RecentItem empty = item_with_id("5-0005");
  empty.title = "Gone";
  auto none = save_copy(empty, dest);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, dest / "Gone");
  EXPECT_FALSE(fs::exists(*none));
}

TEST_F(RecentTest, CopyCreatesExclusivelyWhenTheChosenNameIsTakenMeanwhile) {
  const fs::path source = tmp_ / "source.txt";
  put(source, "fresh");
  const fs::path dest = tmp_ / "out";
  // The first choice turns out to exist by the time it is written (a file, then a link to one).
  put(dest / "raced.txt", "someone else's");
  put(tmp_ / "elsewhere.txt", "not to be written through");
  fs::create_directories(dest);
  fs::create_symlink(tmp_ / "elsewhere.txt", dest / "link.txt");

  for (const char* taken : {"raced.txt", "link.txt"}) {
    SCOPED_TRACE(taken);
    int calls = 0;
    // The chooser first returns a name that is already taken: a plain file in one round, a symlink
    // to a file elsewhere in the other. copy_new_file must fail to create that name exclusively,
    // ask the chooser again, and use the free name from quillmere::unique. calls == 2 shows there
    // was exactly one retry.
    auto written = copy_new_file(source, dest / "wanted.txt", [&](const fs::path& wanted) {
      return ++calls == 1 ? dest / taken : quillmere::unique(wanted);
    });
    ASSERT_TRUE(written) << written.error().display();
    EXPECT_EQ(calls, 2);
    EXPECT_NE(written->filename(), taken);
    EXPECT_EQ(slurp(*written), "fresh");
  }
  // Neither the raced file nor the symlink's target was written. The first round took wanted.txt,
  // so the second round got "wanted (2).txt".
  EXPECT_EQ(slurp(dest / "raced.txt"), "someone else's");
  EXPECT_EQ(slurp(tmp_ / "elsewhere.txt"), "not to be written through");
  EXPECT_EQ(slurp(dest / "wanted.txt"), "fresh");
  EXPECT_EQ(slurp(dest / "wanted (2).txt"), "fresh");
}

TEST(RecentNames, ExtensionsAndImages) {
  const struct {
    const char* path;
    const char* ext;
    bool image;
    bool text;
  } cases[] = {
      {"a/Photo.JPG", "jpg", true, false}, {"x.webp", "webp", true, false},
      {"notes.Md", "md", false, true},     {"archive.tar.gz", "gz", false, false},
      {"README", "", false, false},        {"dir.png/file", "", false, false},
      {"x.swift", "swift", false, true},   {"pic.tiff", "tiff", false, false},
  };
  // ext() is the lowercased last suffix of the final name only, so archive.tar.gz gives gz and
  // dir.png/file gives none. Here tiff does not count as an image, while md and swift count as
  // text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ext(c.path), c.ext);
    EXPECT_EQ(is_image(c.path), c.image);
    EXPECT_EQ(is_text_file(c.path), c.text);
  }
}

}  // namespace
