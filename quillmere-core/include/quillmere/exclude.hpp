#pragma once
// What is left out when folders are packed: the built-in names, and the user's own patterns.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// The built-in exclusions, compared ignoring ASCII case: .git, node_modules, and the files
// Windows and macOS leave beside a user's own (Thumbs.db, .DS_Store and the "._" files that
// hold a Mac file's metadata on other file systems).
bool is_excluded_name(std::string_view name);

// The user's own exclusions, one pattern each, matched ignoring ASCII case as a shell matches
// file names: "*" any run of characters (also none, also a leading dot), "?" one character,
// "[abc]", "[a-z]" and "[!abc]" one character of a set, "\" makes the next character literal; a
// pattern also matches the name it spells exactly. Patterns are trimmed; blank ones are ignored.
//
// A pattern without "/" is a name: it leaves out every file or folder of that name, at any depth
// ("*.key", "build"). A pattern with "/" is matched, like a .gitignore line, against the path
// below the sent folder, where "*", "?" and sets never match "/":
//   - a trailing "/" matches folders only ("build/", "cache/tmp/");
//   - a leading "/" anchors a name at the sent folder ("/notes.txt" but not "sub/notes.txt");
//   - "**" as a whole step matches any number of folders: "**/*.log" a .log file at any depth,
//     "a/**/b" b anywhere below a, "logs/**" everything inside logs (the folder itself stays).
// A folder that is left out is left out with everything in it.
class ExcludeRules {
 public:
  explicit ExcludeRules(std::span<const std::string> patterns);

  // `rel`: the item's path below the sent folder, "/"-separated, as text; `folder`: it is one.
  bool leaves_out(std::string_view rel, bool folder) const;
  bool empty() const { return rules_.empty(); }

 private:
  struct Rule {
    std::string literal;             // the pattern as written, lower-cased, without end "/"s
    std::vector<std::string> steps;  // a path pattern's steps, lower-cased
    bool anchored = false;           // a path pattern, matched from the sent folder
    bool folders_only = false;       // written with a trailing "/"
  };
  std::vector<Rule> rules_;
};

// A name at the top of the selection left out by the user's patterns (a file, as far as
// patterns that need a folder are concerned).
bool is_extra_excluded(std::string_view name, std::span<const std::string> patterns);

// True when at least one pattern is non-blank, i.e. the user's exclusions change anything.
bool has_extra_excludes(std::span<const std::string> patterns);

}  // namespace quillmere
