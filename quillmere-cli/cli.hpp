#pragma once
// Shared plumbing of the command-line front end: argument lists, error reporting, files or
// standard streams ("-"), and the password prompt.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/bytes.hpp"
#include "quillmere/error.hpp"

namespace quillmere::cli {

using Args = std::vector<std::string_view>;

struct Command {
  const char* name;
  int (*run)(const Args& args);
  const char* usage;
};

// Prints "quillmere-cli: " and the error's text to standard error; returns exit code 1.
int report(const Error& e);
int report(std::string_view message);
// Prints the usage line of one command to standard error; returns exit code 2.
int usage(const char* usage_line);

// Reads a whole file, or standard input for "-".
Result<Bytes> read_input(std::string_view path);
// Writes a whole file (created or truncated), or standard output for "-".
Status write_output(std::string_view path, ByteView bytes);

// QUILLMERE_PASSWORD when set, otherwise asked on the terminal without echo.
Result<std::string> read_password(std::string_view prompt = "Password: ");

// A minimal option scanner: flags and options with one value, the rest positional.
class ArgScanner {
 public:
  explicit ArgScanner(const Args& args) : args_(args) {}
  // Advances to the next argument; false at the end.
  bool next();
  std::string_view current() const { return args_[i_]; }
  bool is(std::string_view opt) const { return current() == opt; }
  // The value after the current option; nullopt when it is missing.
  std::optional<std::string_view> value();
  bool is_option() const { return current().size() > 1 && current()[0] == '-' && !after_dashdash_; }

 private:
  const Args& args_;
  std::size_t i_ = static_cast<std::size_t>(-1);
  bool after_dashdash_ = false;
};

}  // namespace quillmere::cli
