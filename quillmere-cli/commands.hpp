#pragma once
#include "cli.hpp"

namespace quillmere::cli {
// Each command's entry point; listed in commands.inc.

inline constexpr const char* kSealUsage = "seal IN -o OUT";
inline constexpr const char* kUnsealUsage = "unseal IN -o OUT";
int cmd_seal(const Args& args);
int cmd_unseal(const Args& args);
}  // namespace quillmere::cli
