#pragma once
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

inline constexpr const char* kPaperUsage =
    "paper [--letter | --a4] [--password] (--text TEXT | PATH...) [-o FILE]";
int cmd_paper(const Args& args);
}  // namespace quillmere::cli
