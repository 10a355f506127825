#pragma once
#include "cli.hpp"

namespace quillmere::cli {
// Each command's entry point; listed in commands.inc.
}  // namespace quillmere::cli
