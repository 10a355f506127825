// Reporting errors and usage, and scanning arguments.

#include <cstdio>

#include "cli.hpp"

namespace quillmere::cli {

int report(const Error& e) {
  return report(e.display());
}

// The message passes through printable first, so control characters or bidirectional overrides in
// a file name cannot act on the terminal.
int report(std::string_view message) {
  const std::string shown = printable(message);
  std::fprintf(stderr, "quillmere-cli: %s\n", shown.c_str());
  return 1;
}

int usage(const char* usage_line) {
  std::fprintf(stderr, "usage: quillmere-cli %s\n", usage_line);
  return 2;
}

// A "--" is skipped once; after it, is_option is false for every argument, so "-x" becomes a path,
// and a second "--" is returned as an ordinary argument.
bool ArgScanner::next() {
  ++i_;
  if (i_ >= args_.size()) return false;
  if (!after_dashdash_ && args_[i_] == "--") {
    after_dashdash_ = true;
    return next();
  }
  return true;
}

// The next argument is taken whatever it looks like, so "--bind --text" gives "--text" as the
// address.
std::optional<std::string_view> ArgScanner::value() {
  if (i_ + 1 >= args_.size()) return std::nullopt;
  ++i_;
  return args_[i_];
}

}  // namespace quillmere::cli
