#pragma once
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli.hpp"

namespace quillmere::cli {
// Each command's entry point; listed in commands.inc.

inline constexpr const char* kSealUsage = "seal IN -o OUT [--force]";
inline constexpr const char* kUnsealUsage = "unseal IN -o OUT [--force]";
int cmd_seal(const Args& args);
int cmd_unseal(const Args& args);

inline constexpr const char* kPackUsage =
    "pack [--exclude PATTERN]... (--text TEXT | PATH...) -o OUT [--force]";
inline constexpr const char* kInspectUsage = "inspect PACK";
inline constexpr const char* kUnpackUsage = "unpack PACK -d DIR";
int cmd_pack(const Args& args);
int cmd_inspect(const Args& args);
int cmd_unpack(const Args& args);

inline constexpr const char* kFramesUsage =
    "frames (PATH... | --pack FILE) -o DIR [--speed reliable|balanced|turbo|max] [--size WxH] "
    "[--frames N]";
int cmd_frames(const Args& args);
inline constexpr const char* kSendUsage =
    "send [--browser] [--bind IP[:PORT]] [--remember] (--text TEXT | [--exclude PATTERN]... "
    "PATH...)";
inline constexpr const char* kReceiveUsage =
    "receive (--ticket TEXT | --peer IP:PORT (--pin PIN | --trusted)) [--remember] "
    "[-d DIR | -o PACKFILE [--force]]\n"
    "  quillmere-cli receive --browser [--bind IP[:PORT]] [-d DIR]";
inline constexpr const char* kTrustUsage = "trust (list | forget NAME)";
int cmd_send(const Args& args);
int cmd_receive(const Args& args);
int cmd_trust(const Args& args);
// The same with --browser: a phone or any browser as the other side (cmd_browser.cpp).
int cmd_send_browser(const Args& args);
int cmd_receive_browser(const Args& args);
inline bool wants_browser(const Args& args) {
  return std::find(args.begin(), args.end(), "--browser") != args.end();
}

enum class ProgressUnit { Bytes, Frames };

// "Sending [#####.........................]  17%  5.0 / 29.0 MB  8.1 MB/s  3 s left": `moved`
// is what went by in `elapsed` seconds (the rate and the time left come from it, once a quarter
// of a second has passed); at the end, the time it took instead of the time left.
std::string progress_line(std::string_view label, std::uint64_t done, std::uint64_t total,
                          std::uint64_t moved, double elapsed, ProgressUnit unit);
// "42 s", "3 min 5 s", "2 h 7 min".
std::string duration_words(double seconds);

// A one-line progress bar on standard error, redrawn at most every 100 ms.
// Unpacking a pack file shows a bar (both passes, so twice the declared size) only from this
// much on: small packs unpack at once, and their output stays as it was.
inline constexpr std::uint64_t kUnpackBarFrom = std::uint64_t{2} * (64 << 20);

class ProgressBar {
 public:
  explicit ProgressBar(std::string label, ProgressUnit unit = ProgressUnit::Bytes);
  ~ProgressBar();
  void update(std::uint64_t done, std::uint64_t total);
  // The label for the next line drawn ("Reading 12 / 40 files").
  void relabel(std::string label) { label_ = std::move(label); }
  void finish();  // ends the line if anything was drawn

 private:
  std::string label_;
  ProgressUnit unit_;
  bool shown_ = false, started_ = false;
  std::size_t drawn_ = 0;  // length of the line on screen
  std::uint64_t base_ = 0;
  std::chrono::steady_clock::time_point start_{}, last_{};
};

inline constexpr const char* kReadUsage = "read [-o OUT [--force]] [--grid CxR] [--fingerprint HEX] (IMAGE... | DIR)";
int cmd_read(const Args& args);

inline constexpr const char* kPaperUsage =
    "paper [--letter | --a4] [--password] (--text TEXT | PATH...) [-o FILE [--force]]";
int cmd_paper(const Args& args);
}  // namespace quillmere::cli
