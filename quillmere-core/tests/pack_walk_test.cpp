// What a folder selection takes and leaves out, and what it refuses before anything is read.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "pack_fixtures.hpp"
#include "quillmere/exclude.hpp"
#include "quillmere/left_out.hpp"
#include "quillmere/pack_plan.hpp"
#include "quillmere/selection.hpp"
#include "unprivileged.hpp"

using namespace quillmere;
using quillmere::testing::as_unprivileged;
using quillmere::testing::TempDir;
using quillmere::testing::write_file;
namespace fs = std::filesystem;

namespace {

// Collects the manifest's entry paths in manifest order. A failed selection gives an empty list,
// so a later comparison fails with a readable diff instead of dereferencing an error.
std::vector<std::string> entries_of(const Result<SelectionPack>& sel) {
  std::vector<std::string> out;
  if (sel)
    for (const auto& e : sel->pack.manifest.entries) out.push_back(e.path);
  return out;
}

// Reduces any Result to one comparable string. A failure gives the error's display text, and a
// success gives "(success)", so an unexpected success appears in the failure message.
template <typename T>
std::string error_of(const Result<T>& r) {
  return r ? std::string("(success)") : r.error().display();
}

}  // namespace

// A pattern with "/" is matched against the path below the sent folder, as a .gitignore line
// is; one without is a name at any depth, as before.
TEST(Exclusions, PathPatternsLeaveOutWhatTheyNameAndNothingElse) {
  TempDir t;
  const fs::path root = t / "site";
  for (const char* f :
       {"secret.key", "sub/secret.key", "sub/deeper/secret.key", "a.log", "logs/x.log",
        "logs/old/y.log", "build/out.o", "src/build", "docs/a.md", "docs/api/b.md", "Notes.TXT"})
    write_file(root / f, f);
  struct Case {
    std::vector<std::string> patterns;
    std::vector<std::string> kept;
  } cases[] = {
      {{"sub/secret.key"},
       {"a.log", "build/out.o", "docs/a.md", "docs/api/b.md", "logs/old/y.log", "logs/x.log",
        "Notes.TXT", "secret.key", "src/build", "sub/deeper/secret.key"}},
      {{"**/*.log"},
       {"build/out.o", "docs/a.md", "docs/api/b.md", "Notes.TXT", "secret.key", "src/build",
        "sub/deeper/secret.key", "sub/secret.key"}},
      {{"build/", "*.key"},
       {"a.log", "docs/a.md", "docs/api/b.md", "logs/old/y.log", "logs/x.log", "Notes.TXT",
        "src/build"}},
      {{"/secret.key", "/notes.txt", "docs/*.md"},
       {"a.log", "build/out.o", "docs/api/b.md", "logs/old/y.log", "logs/x.log", "src/build",
        "sub/deeper/secret.key", "sub/secret.key"}},
      {{"sub/**/secret.key", "logs/**"},
       {"a.log", "build/out.o", "docs/a.md", "docs/api/b.md", "Notes.TXT", "secret.key",
        "src/build"}},
  };
  for (const Case& c : cases) {
    // Each case packs the same tree afresh, so one case's patterns never carry into the next.
    auto sel = pack_send_paths(std::vector{root}, true, c.patterns);
    ASSERT_TRUE(sel) << c.patterns[0] << ": " << sel.error().display();
    std::vector<std::string> kept = entries_of(sel);
    // Both lists are sorted because the manifest order follows the file system's listing order,
    // which the test cannot fix.
    std::sort(kept.begin(), kept.end());
    std::vector<std::string> want = c.kept;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(kept, want) << c.patterns[0];
  }
}

// Calls leaves_out directly on relative paths, with no files on disk. The folder flag tells the
// rules whether the path names a folder, which decides trailing-slash patterns. Taken together,
// the cases show the following rules. "**" may match no folders at all, as in a/b. A leading "/"
// anchors the pattern to the top. Patterns compare without case. A bracket class such as [ab] is
// honoured, yet "sub/file[1].txt" still leaves out the literal bracketed name.
TEST(Exclusions, RulesOfPathPatterns) {
  struct Case {
    const char* pattern;
    const char* rel;
    bool folder, out;
  } cases[] = {
      {"logs/**", "logs", true, false},  // the folder itself stays, emptied
      {"logs/**", "logs/a/b", false, true},
      {"a/**/b", "a/b", false, true},
      {"a/**/b", "a/x/y/b", true, true},
      {"**/cache/", "x/cache", true, true},
      {"**/cache/", "x/cache", false, false},  // a file of that name is not a folder
      {"build/", "deep/build", true, true},
      {"/build", "deep/build", true, false},
      {"docs/*.md", "docs/sub/a.md", false, false},  // "*" never crosses "/"
      {"Sub/Secret.KEY", "sub/secret.key", false, true},
      {"sub/[ab]?.txt", "sub/a1.txt", false, true},
      {"sub/file[1].txt", "sub/file[1].txt", false, true},  // the path it spells
  };
  for (const auto& c : cases) {
    // A fresh ExcludeRules for each case, holding only that one pattern.
    const std::vector<std::string> patterns{c.pattern};
    EXPECT_EQ(ExcludeRules(patterns).leaves_out(c.rel, c.folder), c.out)
        << c.pattern << " " << c.rel;
  }
}

// With no patterns given, the built-in list drops .DS_Store in any case, every name starting with
// "._" including the bare "._", and Thumbs.db. .profile shows that other dot files are kept.
TEST(Exclusions, MacAndWindowsLeftoversAreLeftOutByDefault) {
  TempDir t;
  for (const char* f :
       {".DS_Store", "._photo.jpg", "photo.jpg", "sub/.ds_store", "Thumbs.db", "._", ".profile"})
    write_file(t / "album" / f, "x");
  auto sel = pack_send_paths(std::vector{t / "album"}, true, {});
  ASSERT_TRUE(sel) << sel.error().display();
  EXPECT_EQ(entries_of(sel), (std::vector<std::string>{".profile", "photo.jpg"}));
  // The sub folder stays listed even though its only file was dropped, so the folder is recreated
  // empty.
  EXPECT_EQ(sel->pack.manifest.folders, std::vector<std::string>{"sub"});
}

// The plan counts and names what it skips without reading contents. The six skipped items are
// .git, the two node_modules folders, debug.log (dropped by the "*.log" pattern), the symbolic
// link and the pipe. describe groups repeated names, so the two node_modules folders show as
// "node_modules (2)".
TEST(Selection, SaysWhatWasLeftOut) {
  TempDir t;
  const fs::path root = t / "proj";
  write_file(root / "main.c", "int main;");
  write_file(root / ".git" / "HEAD", "ref");
  write_file(root / "web" / "node_modules" / "x.js", "x");
  write_file(root / "app" / "node_modules" / "y.js", "y");
  write_file(root / "app" / "debug.log", "log");
  // The link target is relative, so it resolves to main.c inside the sent folder, yet the link is
  // still left out and counted as a link.
  fs::create_symlink("main.c", root / "link.c");
  // mkfifo makes a special file. The assertion stops the test if it cannot be made, because the
  // expected counts depend on it.
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  auto plan = plan_send_paths(std::vector{root}, true, std::vector<std::string>{"*.log"});
  ASSERT_TRUE(plan) << plan.error().display();
  EXPECT_EQ(plan->skipped, 6u);
  const std::string said = describe(plan->left_out);
  // Names come in the order the folders were listed, which the file system decides.
  for (const char* part : {"6 items \u2014 ", ".git", "node_modules (2)", "debug.log",
                           ", 1 symbolic link, 1 special file"})
    EXPECT_NE(said.find(part), std::string::npos) << said;

  struct Case {
    LeftOut left_out;
    std::string said;
  } cases[] = {{{}, ""}, {{}, "1 item \u2014 1 symbolic link"}, {{}, ""}};
  cases[1].left_out.add_link();
  for (int i = 0; i < 9; ++i) cases[2].left_out.add_name("n" + std::to_string(i % 8));
  cases[2].said = "9 items \u2014 n0 (2), n1, n2, n3, n4, n5, 2 more";
  for (const auto& c : cases) EXPECT_EQ(describe(c.left_out), c.said);
}

// Whatever cannot be read is said before anything is sent, with or without patterns (a pattern
// once made an unreadable folder vanish from the pack unsaid).
TEST(Selection, AnUnreadableItemFailsThePlanWithOrWithoutPatterns) {
  TempDir t;
  ::chmod(t.path().c_str(), 0755);  // open to the ordinary user the check may run as
  const fs::path root = t / "docs";
  write_file(root / "open.txt", "fine");
  write_file(root / "locked" / "inside.txt", "hidden");
  write_file(root / "private.txt", "mine");
  // One case locks a folder and one locks a file. Each expects the same "io: <path>: Permission
  // denied" text.
  struct Case {
    const char* what;
    fs::path locked;
    std::string error;
  } cases[] = {
      {"a folder", root / "locked", "io: " + (root / "locked").string() + ": Permission denied"},
      {"a file", root / "private.txt",
       "io: " + (root / "private.txt").string() + ": Permission denied"},
  };
  // Permissions are set to 0 only for the duration of a case and restored to 0755 afterwards. This
  // way each case has exactly one unreadable item, and the temporary folder can still be removed.
  for (const Case& c : cases) {
    ::chmod(c.locked.c_str(), 0);
    for (const std::vector<std::string>& patterns :
         {std::vector<std::string>{}, std::vector<std::string>{"*.tmp"}}) {
      // The plan runs inside as_unprivileged, and its result is reduced to a string within the
      // lambda, so only that string comes back.
      const std::string said = as_unprivileged(
          [&] { return error_of(plan_send_paths(std::vector{root}, true, patterns)); });
      EXPECT_EQ(said, c.error) << c.what << " with " << patterns.size() << " patterns";
    }
    ::chmod(c.locked.c_str(), 0755);
  }
}

// resize_file makes a.txt exactly kMaxPayload bytes, and b.txt adds one more. The expected message
// compares that total against the cap, 53687091201 > 53687091200. The plan must fail on sizes
// alone, without reading the large file.
TEST(Selection, SizeAndCountAreJudgedBeforeReading) {
  TempDir t;
  write_file(t / "big" / "a.txt", "a");
  fs::resize_file(t / "big" / "a.txt", kMaxPayload);  // sparse: never read
  write_file(t / "big" / "b.txt", "b");
  EXPECT_EQ(error_of(plan_send_paths(std::vector{t / "big"}, true, {})),
            "payload exceeds cap (53687091201 > 53687091200 bytes)");

  // Four files plus one empty folder make five listed items. A limit of 5 passes and a limit of 4
  // is refused, which shows that empty folders count toward the limit.
  for (int i = 0; i < 4; ++i) write_file(t / "many" / ("f" + std::to_string(i)), "");
  fs::create_directories(t / "many" / "empty");
  EXPECT_TRUE(plan_folder(t / "many", {}, 5));
  EXPECT_EQ(error_of(plan_folder(t / "many", {}, 4)),
            "cannot pack " + (t / "many").string() +
                ": it holds more than 4 files and folders, the most a pack may list");
}
