#pragma once
// Shared plumbing of the command-line front end: argument lists, error reporting, files or
// standard streams ("-"), and the password prompt.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/bytes.hpp"
#include "quillmere/error.hpp"
#include "quillmere/left_out.hpp"
#include "quillmere/pack.hpp"
#include "quillmere/qr.hpp"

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

// What an input may be: at most `cap` bytes, and when `magics` is not empty, bytes beginning
// with one of them (anything else is read no further than its first four bytes, which is
// enough for the caller's decoder to say what is wrong).
struct InputRule {
  std::uint64_t cap = 0;
  std::vector<std::string_view> magics;
};

// The largest pack file (the payload cap plus the largest header and manifest) and sealed file.
inline constexpr std::uint64_t kMaxPackFile = 53'687'091'200ULL + 12 + 0xFFFFFFFFULL;
inline constexpr std::uint64_t kMaxSealedFile = kMaxPackFile + 68;

// Reads a whole file, or standard input for "-". A folder, a device or any other special file
// is refused before reading; so is a file larger than the cap, by its size. A pipe is read up to
// the cap.
Result<Bytes> read_input(std::string_view path, const InputRule& rule);

// A pack file (or standard input): read_input with the pack's cap, reading no further than the
// first four bytes of anything that is not a pack. Sealed bytes are refused with a message that
// says how to open them.
Result<Bytes> read_pack_input(std::string_view path);
// A pack input that is a regular file beginning as a pack, to be read from disk in bounded memory
// (PackFile); none for standard input, a pipe, sealed bytes or anything else, which
// read_pack_input reads or refuses with its messages.
Result<std::optional<std::filesystem::path>> pack_file_input(std::string_view path);
// "Fingerprint: ..." of a pack file, read in steps.
void report_file_fingerprint(const std::filesystem::path& path);
// "Fingerprint: ..." on standard error when `bytes` are a pack (sealed bytes show theirs once
// opened), for the user to compare with the sender's.
void report_fingerprint(ByteView bytes);
// "left out: 3 items — .git, node_modules, 1 symbolic link" on standard error, when anything was.
void report_left_out(const LeftOut& left_out);
// The size above which a selection is streamed from disk rather than packed in memory:
// kStreamAbove, or QUILLMERE_STREAM_ABOVE when set (for tests).
std::uint64_t stream_above();
// Says on standard error which entries were saved under another name because theirs was taken.
void report_renamed(const Unpacked& unpacked);

// A text as it may be printed on a terminal: control characters (C0, DEL, C1), the invisible
// characters that reorder text (bidirectional overrides) and bytes that are not UTF-8 are
// written as escapes (\n, \x1b, \u{202e}), so no name can clear the screen, set the title or
// disguise itself.
std::string printable(std::string_view text);
// Draws a QR code with half blocks, light modules drawn (for a dark terminal), in a 4-module
// quiet zone.
void print_code(const QrMatrix& qr, std::FILE* to);
// JSON text with the same characters written as JSON escapes (\u007f, \u202e); JSON itself
// already escapes C0.
std::string json_printable(std::string_view json);
// Whether an output file may replace one that is already there (the commands' --force).
enum class Replace { No, Yes };
// Refuses an output that would replace an existing file, before any work is done: "OUT already
// exists; add --force to replace it". Standard output ("-"), a device and a pipe replace nothing.
Status check_output_free(std::string_view path, Replace replace);
// Writes a whole file, or standard output for "-". Without Replace::Yes the file is created
// exclusively (an existing one is refused, even one that appeared after check_output_free) and
// removed again if writing fails; with it, an existing file is truncated and written over.
Status write_output(std::string_view path, ByteView bytes, Replace replace = Replace::No);

// An input read a piece at a time: a file, or standard input for "-". A folder, a device or any
// other special file is refused when it is opened; so is a file larger than `cap`, by its size,
// and a pipe once more than `cap` bytes came from it.
class Input {
 public:
  static Result<Input> open(std::string_view path, std::uint64_t cap);
  Input(Input&& o) noexcept;
  ~Input();
  // Up to to.size() bytes; 0 at the end.
  Result<std::size_t> read(std::span<std::uint8_t> to);

 private:
  Input() = default;
  int fd_ = 0;
  bool owned_ = false;
  std::string name_;
  std::uint64_t cap_ = 0;
  std::uint64_t read_ = 0;
};

// An output written a piece at a time: standard output for "-", and a device or pipe already
// at the path written directly; otherwise a hidden temporary file beside the path, put in its
// place by commit() once complete, and removed if the output is dropped before that, so that a
// failure part way never leaves a partial file under the name asked for. Without Replace::Yes,
// commit() refuses a file that appeared at the path meanwhile instead of replacing it.
class Output {
 public:
  static Result<Output> create(std::string_view path, Replace replace);
  Output(Output&& o) noexcept;
  ~Output();
  Status write(ByteView bytes);
  Status commit();

 private:
  Output() = default;
  std::string path_, temp_;
  int fd_ = 1;
  bool owned_ = false;  // a device or pipe opened by path, closed by the destructor
  Replace replace_ = Replace::No;
};

// A file for work in progress, open for reading and writing and never seen by name: in the
// folder of the output `near` ("-": in the temporary folder). Dropping it removes it.
class Scratch {
 public:
  static Result<Scratch> create(std::string_view near);
  Scratch(Scratch&& o) noexcept;
  ~Scratch();
  int fd() const { return fd_; }
  Status write(ByteView bytes);
  // Hands everything written so far, from the start, to `to`.
  Status replay(const std::function<Status(ByteView)>& to);

 private:
  Scratch() = default;
  int fd_ = -1;
};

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
