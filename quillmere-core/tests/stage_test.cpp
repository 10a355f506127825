// The staging folder: where entries are staged, how a later run goes on from what is staged,
// leftovers that are not its own, and a move into place cut off part way.

#include "quillmere/stage.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "pack_fixtures.hpp"
#include "quillmere/rename.hpp"

using namespace quillmere;
using quillmere::testing::random_bytes;
using quillmere::testing::read_file;
using quillmere::testing::TempDir;
using quillmere::testing::write_file;
namespace fs = std::filesystem;

namespace {

// Bundles an assembled pack with the BLAKE3 digest of all its bytes; head() is the pack's bytes
// without their last payload_len bytes, which is what Stage::create takes besides the manifest.
struct TestPack {
  Pack pack;
  Digest digest{};
  ByteView head() const {
    return ByteView(pack.bytes).first(pack.bytes.size() - pack.manifest.payload_len);
  }
};

TestPack make_pack(std::vector<PackEntry> entries, ByteView payload,
                   Compression compression = Compression::Store) {
  // Every pack here is a tree named "t" whose options carry only the chosen compression; a failure
  // is reported through the test's expectation with the error's text.
  auto pack = assemble(PayloadKind::Tree, "t", std::move(entries), payload, {{}, compression});
  EXPECT_TRUE(pack) << pack.error().display();
  TestPack out{std::move(*pack), {}};
  // The digest covers the whole pack, head and payload, and is the key Stage::find looks a staging
  // folder up by.
  out.digest = blake3_hash(out.pack.bytes);
  return out;
}

// Files laid end to end, in the order given.
TestPack files_pack(const std::vector<std::pair<std::string, Bytes>>& files, Bytes* payload_out,
                    Compression compression = Compression::Store) {
  std::vector<PackEntry> entries;
  Bytes payload;
  for (const auto& [path, bytes] : files) {
    // Each entry starts where the previous one ended, so the payload has no gaps: sizes 3 MiB, 1,
    // 0 and 2 MiB give offsets 0, 3145728, 3145729 and 3145729.
    entries.push_back({path, bytes.size(), payload.size()});
    payload.insert(payload.end(), bytes.begin(), bytes.end());
  }
  // The caller gets the raw payload back so it can write it into a stage itself.
  if (payload_out) *payload_out = payload;
  return make_pack(std::move(entries), payload, compression);
}

struct Dir {
  // Opens the folder as a descriptor for the Stage calls, which take both a descriptor and a path;
  // the descriptor is closed when the Dir goes out of scope.
  explicit Dir(const fs::path& p) : fd(::open(p.c_str(), O_RDONLY | O_DIRECTORY)), path(p) {}
  ~Dir() { ::close(fd); }
  int fd;
  fs::path path;
};

// Everything below `root`, folders with a trailing "/", sorted.
std::vector<std::string> listing(const fs::path& root) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it)
    out.push_back(fs::relative(it->path(), root).string() + (it->is_directory() ? "/" : ""));
  std::sort(out.begin(), out.end());
  return out;
}

Stage new_stage(const Dir& d, const TestPack& p) {
  // Starts a fresh staging folder in d for this pack, keyed by its digest, with the head and
  // manifest that later checks use.
  auto s = Stage::create(d.fd, d.path, p.digest, p.head(), p.pack.manifest);
  EXPECT_TRUE(s) << s.error().display();
  return std::move(*s);
}

Stage found_stage(const Dir& d, const TestPack& p) {
  auto s = Stage::find(d.fd, d.path, p.digest);
  // find can fail, or succeed with nothing found; both count as a test failure, and the second is
  // reported as "none".
  EXPECT_TRUE(s && *s) << (s ? "none" : s.error().display());
  return std::move(**s);
}

}  // namespace

// Checks the names plan_stage picks for clashing paths. A name already taken, exactly or in
// another letter case, gets " (2)" or the next free number before its extension. Folders that
// differ only in case merge into the first spelling.
TEST(StageLayout, NamesThatClashGetTheNamesUnpackingWouldGive) {
  struct Case {
    const char* what;
    std::vector<std::string> paths;  // in payload order
    std::vector<std::string> staged;
    std::vector<bool> case_clash;
  } cases[] = {
      {"no clash", {"a/b.txt", "a/c.txt", "d"}, {"a/b.txt", "a/c.txt", "d"}, {0, 0, 0}},
      {"the same name twice", {"m.txt", "./m.txt"}, {"m.txt", "m (2).txt"}, {0, 0}},
      {"a file, then a folder of its name", {"x", "x/y"}, {"x", "x (2)/y"}, {0, 0}},
      {"a folder, then a file of its name", {"x/y", "x"}, {"x/y", "x (2)"}, {0, 0}},
      {"files differing in letter case",
       {"Photo.JPG", "photo.jpg"},
       {"Photo.JPG", "photo (2).jpg"},
       {0, 1}},
      {"folders differing in letter case are one",
       {"Docs/a", "docs/b"},
       {"Docs/a", "Docs/b"},
       {0, 1}},
      {"a numbered name that is taken too",
       {"a (2).txt", "a.txt", "A.TXT"},
       {"a (2).txt", "a.txt", "A (3).TXT"},
       {0, 0, 1}},
      {"a file in the way of a folder, in another case", {"X", "x/y"}, {"X", "x (2)/y"}, {0, 1}},
  };
  for (const Case& c : cases) {
    Manifest m;
    // Every entry is one byte long at offset i, so the manifest describes a gapless payload of
    // paths.size() bytes and only the paths shape the plan.
    for (std::size_t i = 0; i < c.paths.size(); ++i) m.entries.push_back({c.paths[i], 1, i});
    m.uncompressed_len = c.paths.size();
    const StageLayout layout = plan_stage(m);
    std::vector<std::string> staged;
    std::vector<bool> clash;
    for (const StagedEntry& e : layout.entries) {
      staged.push_back(e.staged);
      clash.push_back(e.case_clash);
    }
    EXPECT_EQ(staged, c.staged) << c.what;
    EXPECT_EQ(clash, c.case_clash) << c.what;
    // Names changed because they were taken remember the ones they wanted, which lead back to
    // the entry's own path; names changed for letter case keep their new spelling.
    for (const StagedEntry& e : layout.entries) {
      std::string aimed, at;
      // Rebuilds a path from the staged one by looking each growing prefix up in layout.wanted: if
      // "x (2)" maps back to "x", then "x (2)/y" gives "x/y", the entry's own path, while a case
      // rename such as "Docs/b" keeps its spelling and stays unequal to "docs/b".
      for (const auto& part : fs::path(e.staged)) {
        at = at.empty() ? part.string() : at + "/" + part.string();
        auto it = layout.wanted.find(at);
        const std::string name = it == layout.wanted.end() ? part.string() : it->second;
        aimed = aimed.empty() ? name : aimed + "/" + name;
      }
      // The rebuilt path equals the entry's path exactly when the rename was not for letter case.
      EXPECT_EQ(aimed == e.path, !e.case_clash) << c.what << ": " << e.staged;
    }
  }
}

// Checks that a stage cut off after writing part of a gapless, uncompressed payload resumes
// exactly where writing stopped, and that the finished stage places every entry, the empty one
// included.
TEST(Stage, GoesOnFromTheWholeEntriesAtTheStartAndDropsTheRest) {
  // Entries a, sub/b, sub/empty and d span [0, 3 MiB), [3 MiB, 3 MiB+1), an empty range at 3 MiB+1
  // and [3 MiB+1, 5 MiB+1), so 4 MiB falls inside d.
  const Bytes a = random_bytes(3 << 20, 1), b = random_bytes(1, 2), d = random_bytes(2 << 20, 3);
  Bytes payload;
  const TestPack p = files_pack({{"a", a}, {"sub/b", b}, {"sub/empty", {}}, {"d", d}}, &payload);
  struct Case {
    const char* what;
    std::uint64_t written;  // payload bytes an earlier run wrote
    std::uint64_t resumed;  // where the next run goes on
  } cases[] = {
      {"nothing written", 0, 0},
      {"part of the first entry", 100, 100},
      {"the first entries whole", (3 << 20) + 1, (3 << 20) + 1},
      {"part of the last entry", (4 << 20), (4 << 20)},
  };
  for (const Case& c : cases) {
    TempDir t;
    const Dir dest(t.path());
    {
      Stage s = new_stage(dest, p);
      // Leaving the scope drops the stage without sealing it, as a run that stopped here would.
      ASSERT_TRUE(s.write(0, ByteView(payload).first(c.written)));
    }  // cut off here
    Stage s = found_stage(dest, p);
    // The stage was never sealed, so the found stage has not been verified.
    EXPECT_FALSE(s.verified());
    Bytes hashed;
    // staged_prefix hands the kept bytes back through the callback so the caller can hash them
    // again; they must equal the payload's first *prefix bytes.
    auto prefix =
        s.staged_prefix([&](ByteView v) { hashed.insert(hashed.end(), v.begin(), v.end()); });
    ASSERT_TRUE(prefix) << c.what;
    EXPECT_EQ(*prefix, c.resumed) << c.what;
    EXPECT_EQ(hashed, Bytes(payload.begin(), payload.begin() + *prefix)) << c.what;
    // Only the rest of the payload is written, starting where the kept bytes end.
    ASSERT_TRUE(s.write(*prefix, ByteView(payload).subspan(*prefix))) << c.what;
    ASSERT_TRUE(s.seal(p.digest)) << c.what;
    ASSERT_TRUE(s.place()) << c.what;
    // The empty entry is placed as an empty file, and nothing of the staging folder remains in
    // dest.
    EXPECT_EQ(listing(t.path()), (std::vector<std::string>{"a", "d", "sub/", "sub/b", "sub/empty"}))
        << c.what;
    EXPECT_EQ(read_file(t / "d"), std::string(as_chars(d))) << c.what;
  }
}

// Checks that resuming stops at the first byte no entry covers, and that a compressed payload
// keeps nothing to resume from.
TEST(Stage, GoesOnNoFurtherThanAGapOrACompressedStart) {
  TempDir t;
  const Dir dest(t.path());
  // Bytes 10 to 20 belong to no entry: never kept, so nothing after them can be hashed again.
  const Bytes payload = random_bytes(30, 4);
  // a covers bytes 0 to 10 and b covers bytes 20 to 30; all 30 bytes are written, yet the
  // resumable prefix is 10 and b is not left staged.
  const TestPack gap = make_pack({{"a", 10, 0}, {"b", 10, 20}}, payload);
  {
    Stage s = new_stage(dest, gap);
    ASSERT_TRUE(s.write(0, payload));
  }
  Stage s = found_stage(dest, gap);
  auto prefix = s.staged_prefix([](ByteView) {});
  ASSERT_TRUE(prefix);
  EXPECT_EQ(*prefix, 10u);
  EXPECT_FALSE(fs::exists(s.path() / "files" / "b"));
  // Removes this staging folder before the same dest is used for the next pack.
  s.discard();

  Bytes text;
  const TestPack zstd = files_pack({{"t.txt", quillmere::testing::compressible_text(1 << 20)}},
                                   &text, Compression::Compress);
  // Highly compressible text makes assemble pick Zstd when asked to compress.
  ASSERT_EQ(zstd.pack.manifest.codec, Codec::Zstd);
  {
    Stage z = new_stage(dest, zstd);
    ASSERT_TRUE(z.write(0, ByteView(text).first(1000)));
  }
  Stage z = found_stage(dest, zstd);
  prefix = z.staged_prefix([](ByteView) {});
  ASSERT_TRUE(prefix);
  // Even with 1000 bytes written, a compressed payload resumes from 0 and t.txt is not left
  // staged.
  EXPECT_EQ(*prefix, 0u);
  EXPECT_FALSE(fs::exists(z.path() / "files" / "t.txt"));
}

// Checks that a staged file or head replaced by a second name of a file outside is never written
// through: the stage starts again, and the outside file keeps its bytes and its single name.
TEST(Stage, LeftoversThatAreNotItsOwnAreNeverWrittenThrough) {
  const Bytes a = random_bytes(1000, 5), b = random_bytes(1000, 6);
  Bytes payload;
  const TestPack p = files_pack({{"a", a}, {"b", b}}, &payload);
  enum class Plant { HardLinkEntry, SymlinkEntry, HardLinkHead };
  for (const Plant plant : {Plant::HardLinkEntry, Plant::SymlinkEntry, Plant::HardLinkHead}) {
    TempDir t;
    fs::create_directories(t / "in");
    const Dir dest(t / "in");
    // The outside file is the same size as a, so the planted file matches the staged one in
    // length.
    const std::string outside(1000, 'o');
    write_file(t / "outside", outside);
    fs::path staged;
    {
      Stage s = new_stage(dest, p);
      // 1500 bytes are written: all of a and half of b.
      ASSERT_TRUE(s.write(0, ByteView(payload).first(1500)));
      staged = s.path();
    }
    // Someone swaps a staged file for a second name of a file elsewhere.
    const fs::path victim = plant == Plant::HardLinkHead ? staged / "head" : staged / "files" / "a";
    fs::remove(victim);
    if (plant == Plant::SymlinkEntry)
      fs::create_symlink(t / "outside", victim);
    else
      fs::create_hard_link(t / "outside", victim);

    auto found = Stage::find(dest.fd, dest.path, p.digest);
    ASSERT_TRUE(found);
    std::optional<Stage> s;
    // A planted head makes find report no stage, so a new one is created in its place; a planted
    // entry leaves the stage found, but it resumes from 0.
    if (plant == Plant::HardLinkHead) {
      EXPECT_FALSE(*found);  // a head that is not its own: the staging folder goes
      s = new_stage(dest, p);
    } else {
      s = std::move(**found);
    }
    auto prefix = s->staged_prefix([](ByteView) {});
    ASSERT_TRUE(prefix);
    EXPECT_EQ(*prefix, 0u);
    ASSERT_TRUE(s->write(0, payload));
    ASSERT_TRUE(s->seal(p.digest));
    ASSERT_TRUE(s->place());
    // The outside file's bytes are unchanged and a holds its own bytes; a link count of 1 shows
    // that no second name for the outside file remains.
    EXPECT_EQ(read_file(t / "outside"), outside);
    EXPECT_EQ(read_file(t / "in" / "a"), std::string(as_chars(a)));
    EXPECT_EQ(fs::hard_link_count(t / "outside"), 1u);
  }
}

// Checks that a place interrupted after three moves is finished by a later find and place, that
// files already at their final names are whole, and that the existing top.txt and docs/old are
// left alone.
TEST(Stage, AMoveCutOffPartWayIsFinishedByTheNextRunAndNothingIsReplaced) {
  TempDir t;
  const Dir dest(t.path());
  std::vector<std::pair<std::string, Bytes>> files;
  for (int i = 0; i < 8; ++i) files.push_back({"docs/" + std::to_string(i), random_bytes(5000, i)});
  files.push_back({"top.txt", random_bytes(10, 9)});
  // Ten entries: docs/0 to docs/7 at indexes 0 to 7, top.txt at 8 and new/one at 9.
  files.push_back({"new/one", random_bytes(10, 10)});
  Bytes payload;
  const TestPack p = files_pack(files, &payload);
  write_file(t / "docs" / "old", "kept");
  write_file(t / "top.txt", "mine");
  {
    Stage s = new_stage(dest, p);
    ASSERT_TRUE(s.write(0, payload));
    // The stage is sealed before the crash, so the stage found afterwards is already verified.
    ASSERT_TRUE(s.seal(p.digest));
  }
  // A crash after three moves: a child process moves and dies there.
  const pid_t child = ::fork();
  if (child == 0) {
    auto s = Stage::find(dest.fd, dest.path, p.digest);
    PlaceOptions o;
    o.progress = [](std::size_t done, std::size_t) {
      // _exit ends the child on the third progress report without unwinding or destructors,
      // leaving the move half done; if place returns instead, the child exits with 1, which the
      // parent's status check rejects.
      if (done == 3) ::_exit(0);
    };
    (void)(*s)->place(o);
    ::_exit(1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Whatever has a final name is whole; the rest is still staged.
  for (int i = 0; i < 8; ++i) {
    const fs::path f = t / "docs" / std::to_string(i);
    if (fs::exists(f)) {
      EXPECT_EQ(read_file(f), std::string(as_chars(files[i].second)));
    }
  }
  // docs holds old plus the three files moved before the exit.
  EXPECT_EQ(std::distance(fs::directory_iterator(t / "docs"), fs::directory_iterator()), 4);

  Stage s = found_stage(dest, p);
  EXPECT_TRUE(s.verified());
  auto placed = s.place();
  ASSERT_TRUE(placed) << placed.error().display();
  // Ten entries less the three already moved gives 7.
  EXPECT_EQ(placed->moved, files.size() - 3);
  using Renamed = std::vector<std::pair<std::size_t, std::string>>;
  // Entry 8, top.txt, finds its name taken by the existing file and goes to "top (2).txt".
  EXPECT_EQ(placed->renamed, (Renamed{{8, "top (2).txt"}}));
  for (const auto& [path, bytes] : files)
    if (path != "top.txt") {
      EXPECT_EQ(read_file(t / path), std::string(as_chars(bytes))) << path;
    }
  EXPECT_EQ(read_file(t / "top.txt"), "mine");
  EXPECT_EQ(read_file(t / "docs" / "old"), "kept");
  // The 14 paths are docs/ with docs/0 to docs/7 and docs/old, plus top.txt, top (2).txt, new/ and
  // new/one; any staging folder left behind would add more.
  EXPECT_EQ(listing(t.path()).size(), 14u);  // no staging folder left
}

// Checks that a symbolic link planted at a final name after sealing stops the place, and that
// placing into a named folder picks the next free name.
TEST(Stage, ALinkAtAFinalNameIsRefusedAndANewFolderTakesAFreeName) {
  TempDir t;
  const Dir dest(t.path());
  Bytes payload;
  const TestPack p = files_pack({{"a", random_bytes(10, 1)}, {"b", random_bytes(10, 2)}}, &payload);
  Stage s = new_stage(dest, p);
  ASSERT_TRUE(s.write(0, payload));
  ASSERT_TRUE(s.seal(p.digest));
  // Planted after the checks made before the payload came.
  fs::create_symlink(t / "elsewhere", t / "b");
  auto placed = s.place();
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error().display(), "symlink escape at " + (t / "b").string());
  // The link's target is never created, so nothing was written through the link.
  EXPECT_FALSE(fs::exists(t / "elsewhere"));
  fs::remove(t / "b");
  // Into a folder of its own instead: "t" is taken by a file, so "t (2)".
  write_file(t / "t", "a file");
  // The refused place leaves the stage in place, so it can be found again.
  Stage again = found_stage(dest, p);
  PlaceOptions o;
  o.folder_name = "t";
  placed = again.place(o);
  ASSERT_TRUE(placed) << placed.error().display();
  EXPECT_EQ(placed->folder, "t (2)");
  // a stays at the top level, where the refused place had already moved it; only b remains for the
  // new folder "t (2)".
  EXPECT_EQ(listing(t.path()), (std::vector<std::string>{"a", "t", "t (2)/", "t (2)/b"}));
}

// Checks the non-replacing rename: it returns 0 on success and EEXIST when the target exists,
// whether that target is a file or a non-empty folder, and the target is left untouched.
TEST(RenameNoReplace, TheFallbackMovesFilesAndFoldersAndNeverReplaces) {
  TempDir t;
  const Dir d(t.path());
  write_file(t / "f", "moved");
  write_file(t / "taken", "mine");
  write_file(t / "folder" / "x", "x");
  fs::create_directories(t / "busy" / "inside");
  struct Case {
    const char* from;
    const char* to;
    int result;
  } cases[] = {
      {"f", "taken", EEXIST},        {"f", "g", 0},
      {"folder", "taken", EEXIST},   {"folder", "busy", EEXIST},
      {"folder", "moved-folder", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rename_noreplace_fallback(d.fd, c.from, d.fd, c.to), c.result) << c.from << c.to;
  // f became g and folder became moved-folder; taken and busy keep what they held.
  EXPECT_EQ(listing(t.path()),
            (std::vector<std::string>{"busy/", "busy/inside/", "g", "moved-folder/",
                                      "moved-folder/x", "taken"}));
  EXPECT_EQ(read_file(t / "taken"), "mine");
  EXPECT_EQ(read_file(t / "g"), "moved");
}
