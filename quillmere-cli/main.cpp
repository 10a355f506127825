// quillmere-cli: the command-line front end of the core library.

#include <cstdio>
#include <string_view>

#include "commands.hpp"

namespace {

using quillmere::cli::Command;

// Each QM_COMMAND line in commands.inc expands to one {name, function, usage} entry after
// "version"; this order is both the usage listing's order and the order main matches names in.
const Command kCommands[] = {
    {"version", [](const quillmere::cli::Args&) { std::puts("quillmere-cli 0.1.0"); return 0; }, "version"},
#define QM_COMMAND(name, fn, usage) {name, fn, usage},
#include "commands.inc"
#undef QM_COMMAND
};

// The exclusion rule, in short; the man page and the README say it in full.
constexpr const char* kExcludeRule =
    "\n--exclude PATTERN (pack, send), ignoring case:\n"
    "  a name, at any depth: *.log, build, ?otes.txt, [ab]*\n"
    "  a path below the folder, as in .gitignore: sub/secret.key, docs/*.md,\n"
    "    build/ (folders only), /notes.txt (at the top only), **/*.log (any depth)\n"
    "  .git, node_modules, Thumbs.db, .DS_Store and ._* are always left out.\n";

// One usage line per table entry, then the exclusion rule.
void print_usage(std::FILE* to) {
  std::fputs("usage: quillmere-cli COMMAND [OPTIONS]\n\ncommands:\n", to);
  for (const auto& c : kCommands) std::fprintf(to, "  quillmere-cli %s\n", c.usage);
  std::fputs(kExcludeRule, to);
}

}  // namespace

int main(int argc, char** argv) {
  // No command at all is a usage error: the usage goes to standard error and the status is 2, as
  // for an unknown command.
  if (argc < 2) {
    print_usage(stderr);
    return 2;
  }
  std::string_view name = argv[1];
  // Help asked for is not an error: the usage goes to standard output with status 0.
  if (name == "--help" || name == "-h" || name == "help") {
    print_usage(stdout);
    return 0;
  }
  for (const auto& c : kCommands) {
    // The first entry whose name matches runs on the arguments after the command name, and its
    // return value becomes the exit status.
    if (name == c.name) return c.run(quillmere::cli::Args(argv + 2, argv + argc));
  }
  std::fprintf(stderr, "quillmere-cli: unknown command '%s'\n", argv[1]);
  print_usage(stderr);
  return 2;
}
