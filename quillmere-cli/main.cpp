// quillmere-cli: the command-line front end of the core library.

#include <cstdio>
#include <string_view>

#include "commands.hpp"

namespace {

using quillmere::cli::Command;

const Command kCommands[] = {
    {"version", [](const quillmere::cli::Args&) { std::puts("quillmere-cli 0.1.0"); return 0; }, "version"},
#define QM_COMMAND(name, fn, usage) {name, fn, usage},
#include "commands.inc"
#undef QM_COMMAND
};

void print_usage(std::FILE* to) {
  std::fputs("usage: quillmere-cli COMMAND [OPTIONS]\n\ncommands:\n", to);
  for (const auto& c : kCommands) std::fprintf(to, "  quillmere-cli %s\n", c.usage);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    print_usage(stderr);
    return 2;
  }
  std::string_view name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    print_usage(stdout);
    return 0;
  }
  for (const auto& c : kCommands) {
    if (name == c.name) return c.run(quillmere::cli::Args(argv + 2, argv + argc));
  }
  std::fprintf(stderr, "quillmere-cli: unknown command '%s'\n", argv[1]);
  print_usage(stderr);
  return 2;
}
