// What packs carry besides their files' bytes: who may read and run each file, the folders that
// hold nothing else, and the most entries a pack may list; and that packs stay readable by the
// reader already released, and unchanged where nothing new applies.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "pack_fixtures.hpp"
#include "quillmere/hash.hpp"
#include "quillmere/pack.hpp"
#include "quillmere/pack_file.hpp"
#include "released_manifest.hpp"

using namespace quillmere;
using quillmere::testing::raw_pack;
using quillmere::testing::TempDir;
using quillmere::testing::write_file;
namespace fs = std::filesystem;

namespace {

std::uint32_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Sets the umask for the length of a scope.
struct Umask {
  explicit Umask(mode_t m) : old(::umask(m)) {}
  ~Umask() { ::umask(old); }
  mode_t old;
};

Bytes tree_pack(const std::string& extra_entry_keys, const std::string& extra_keys) {
  const std::string payload = "ab";
  return raw_pack(
      "{\"kind\":\"tree\",\"uncompressed_len\":2,\"payload_len\":2,\"codec\":\"none\","
      "\"hash_blake3\":\"" +
          blake3_hex(as_bytes(payload)) +
          "\",\"entries\":[{\"path\":\"x\",\"size\":2,\"offset\":0" + extra_entry_keys + "}]" +
          extra_keys + "}",
      as_bytes(payload));
}

}  // namespace

// Every rule holds for a pack in memory and for a pack file streamed from disk.
class Fields : public ::testing::TestWithParam<bool> {
 protected:
  Result<Unpacked> unpack(ByteView pack, const fs::path& to) {
    if (!GetParam()) return unpack_into(pack, to);
    write_file(t / "given.qmpk", pack);
    return unpack_file(t / "given.qmpk", to);
  }
  TempDir t;
};
INSTANTIATE_TEST_SUITE_P(FromMemoryAndFromFile, Fields, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "File" : "Memory"; });

// A key on a shared computer stays its owner's, a program stays runnable, and nothing arrives
// more open than it was sent or than the receiver's umask allows.
TEST_P(Fields, FilesArriveWithTheModesTheyWereSentWith) {
  const Umask sending(022);
  struct Case {
    const char* name;
    mode_t sent;
    std::optional<std::uint32_t> carried;
    mode_t arrived, arrived_umask_077;
  } cases[] = {
      {"id_ed25519", 0600, 0600, 0600, 0600},
      {"run.sh", 0755, 0755, 0755, 0700},
      {"tool", 0700, 0700, 0700, 0700},
      {"shared.txt", 0640, 0640, 0640, 0600},
      {"frozen.txt", 0444, 0444, 0444, 0400},
      {"plain.txt", 0644, std::nullopt, 0644, 0600},
      {"group.txt", 0664, std::nullopt, 0644, 0600},
  };
  for (const auto& c : cases) {
    write_file(t / "src" / c.name, c.name);
    ::chmod((t / "src" / c.name).c_str(), c.sent);
  }
  auto pack = pack_path(t / "src", PayloadKind::Tree, {});
  ASSERT_TRUE(pack) << pack.error().display();
  for (const auto& e : pack->manifest.entries) {
    const auto* c = std::find_if(std::begin(cases), std::end(cases),
                                 [&](const Case& k) { return e.path == k.name; });
    EXPECT_EQ(e.mode, c->carried) << e.path;
  }
  for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
    const Umask receiving(mask);
    const fs::path out = t / ("out" + std::to_string(mask));
    auto r = unpack(pack->bytes, out);
    ASSERT_TRUE(r) << r.error().display();
    for (const auto& c : cases)
      EXPECT_EQ(mode_of(out / c.name), mask == 022 ? c.arrived : c.arrived_umask_077) << c.name;
  }
}

TEST_P(Fields, APackNeverSetsMoreThanReadWriteAndRun) {
  const Umask receiving(022);
  auto r = unpack(tree_pack(",\"mode\":4095", ""), t / "out");  // 07777
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(mode_of(t / "out" / "x"), 0755u);  // no setuid, setgid or sticky bit
  for (const char* bad : {",\"mode\":4096", ",\"mode\":-1", ",\"mode\":\"0755\""}) {
    auto refused = unpack(tree_pack(bad, ""), t / "never");
    ASSERT_FALSE(refused) << bad;
    EXPECT_TRUE(refused.error().display().starts_with("json: ")) << bad;
  }
  EXPECT_FALSE(fs::exists(t / "never"));
}

TEST_P(Fields, EmptyFoldersArrive) {
  write_file(t / "src" / "f.txt", "f");
  fs::create_directories(t / "src" / "e1");
  fs::create_directories(t / "src" / "e2" / "deeper");
  write_file(t / "src" / "mac" / ".DS_Store", "left out: the folder stays, empty");
  auto pack = pack_path(t / "src", PayloadKind::Tree, {});
  ASSERT_TRUE(pack) << pack.error().display();
  EXPECT_EQ(pack->manifest.folders, (std::vector<std::string>{"e1", "e2/deeper", "mac"}));

  // A file already where a folder goes: the folder comes in beside it, as a file would.
  write_file(t / "out" / "e1", "mine");
  auto r = unpack(pack->bytes, t / "out");
  ASSERT_TRUE(r) << r.error().display();
  for (const char* d : {"e1 (2)", "e2/deeper", "mac"}) {
    EXPECT_TRUE(fs::is_directory(t / "out" / d)) << d;
    EXPECT_TRUE(fs::is_empty(t / "out" / d)) << d;
  }
  EXPECT_EQ(quillmere::testing::read_file(t / "out" / "e1"), "mine");

  // A folder path that climbs out is refused before anything is written.
  auto hostile = unpack(tree_pack("", ",\"folders\":[\"ok\",\"../up\"]"), t / "hostile");
  ASSERT_FALSE(hostile);
  EXPECT_EQ(hostile.error().display(),
            "hostile path: ../up: a name \"..\", which climbs out of the folder");
  EXPECT_FALSE(fs::exists(t / "hostile"));
  EXPECT_FALSE(fs::exists(t / "up"));
}

// The copies of Quillmere already out there read packs with the new keys (their reader passes
// over keys it does not know) and see the same files; a pack with nothing new is what they wrote.
TEST(PackFields, PacksStayReadableByTheReleasedReaderAndUnchangedWhenNothingNewApplies) {
  const Bytes pack = tree_pack(",\"mode\":448", ",\"folders\":[\"empty\",\"a/b\"]");
  const std::string json(reinterpret_cast<const char*>(pack.data()) + kPackHeaderLen,
                         pack.size() - kPackHeaderLen - 2);
  auto released = quillmere::testing::released_parse_manifest(json);
  ASSERT_TRUE(released) << released.error().display();
  auto now = parse_manifest(json);
  ASSERT_TRUE(now) << now.error().display();
  EXPECT_EQ(released->entries, (std::vector<PackEntry>{{"x", 2, 0}}));
  EXPECT_EQ(now->entries, (std::vector<PackEntry>{{"x", 2, 0, 0700}}));
  EXPECT_EQ(now->folders, (std::vector<std::string>{"empty", "a/b"}));

  Manifest plain{PayloadKind::Tree,    "q\"uo\\te \x01 \u2028 caf\u00e9",     9, 7, Codec::Zstd,
                 std::string(64, 'c'), {{"a/b", 1, 0}, {"\u202e.txt", 8, 1}}, {}};
  for (const Manifest& m : {plain, Manifest{}}) {
    for (const int indent : {-1, 2}) {
      EXPECT_EQ(manifest_to_json(m, indent),
                quillmere::testing::released_manifest_to_json(m, indent))
          << indent;
    }
  }
}

// A manifest may list at most kMaxEntries files and folders; one that lists more is refused at
// the first one too many, before anything is kept for the rest.
TEST(PackFields, AManifestListingTooManyIsRefusedBeforeAnythingIsKeptForThem) {
  const std::string digest = blake3_hex({});
  auto manifest = [&](const std::string& entries, const std::string& folders) {
    return "{\"kind\":\"tree\",\"uncompressed_len\":0,\"payload_len\":0,\"codec\":\"none\","
           "\"hash_blake3\":\"" +
           digest + "\",\"entries\":[" + entries + "],\"folders\":[" + folders + "]}";
  };
  auto repeat = [](const std::string& item, std::uint64_t n) {
    std::string out;
    out.reserve(n * (item.size() + 1));
    for (std::uint64_t i = 0; i < n; ++i) (out += item) += ',';
    out.pop_back();
    return out;
  };
  const std::string entry = "{\"path\":\"e\",\"size\":0,\"offset\":0}";
  struct Case {
    const char* what;
    std::string json;
    std::string error;
  } cases[] = {
      {"entries beyond the limit, not even well formed",
       manifest(repeat("{}", kMaxEntries + 1), ""),
       "invalid pack: more than 1000000 files and folders listed"},
      {"folders beyond the limit", manifest(entry, repeat("\"d\"", kMaxEntries)),
       "invalid pack: more than 1000000 files and folders listed"},
      {"at the limit", manifest(entry, repeat("\"d\"", kMaxEntries - 1)), ""},
  };
  for (const Case& c : cases) {
    auto parsed = parse_manifest(c.json);
    EXPECT_EQ(parsed ? std::string() : parsed.error().display(), c.error) << c.what;
  }
}
