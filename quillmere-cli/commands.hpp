#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "cli.hpp"

namespace quillmere::cli {
// Each command's entry point; listed in commands.inc.

inline constexpr const char* kSealUsage = "seal IN -o OUT";
inline constexpr const char* kUnsealUsage = "unseal IN -o OUT";
int cmd_seal(const Args& args);
int cmd_unseal(const Args& args);

inline constexpr const char* kPackUsage = "pack [--exclude NAME]... (--text TEXT | PATH...) -o OUT";
inline constexpr const char* kInspectUsage = "inspect PACK";
inline constexpr const char* kUnpackUsage = "unpack PACK -d DIR";
int cmd_pack(const Args& args);
int cmd_inspect(const Args& args);
int cmd_unpack(const Args& args);

inline constexpr const char* kFramesUsage =
    "frames (PATH... | --pack FILE) -o DIR [--speed reliable|balanced|turbo|max] [--size WxH] "
    "[--frames N]";
int cmd_frames(const Args& args);
inline constexpr const char* kSendUsage = "send [--bind IP[:PORT]] (--text TEXT | PATH...)";
inline constexpr const char* kReceiveUsage =
    "receive (--ticket TEXT | --peer IP:PORT --pin PIN) [-d DIR | -o PACKFILE]";
int cmd_send(const Args& args);
int cmd_receive(const Args& args);

// A one-line transfer progress bar on standard error, redrawn at most every 100 ms.
class ProgressBar {
 public:
  explicit ProgressBar(std::string label);
  ~ProgressBar();
  void update(std::uint64_t done, std::uint64_t total);
  void finish();  // ends the line if anything was drawn

 private:
  std::string label_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point last_{};
};

inline constexpr const char* kReadUsage = "read [-o OUT] [--grid CxR] (IMAGE... | DIR)";
int cmd_read(const Args& args);

inline constexpr const char* kPaperUsage =
    "paper [--letter | --a4] [--password] (--text TEXT | PATH...) [-o FILE]";
int cmd_paper(const Args& args);
}  // namespace quillmere::cli
