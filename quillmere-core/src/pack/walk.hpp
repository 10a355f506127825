#pragma once
// The walk through a folder that every folder pack starts from: what it holds, judged before any
// file is read.

#include <filesystem>
#include <string>
#include <vector>

#include "quillmere/error.hpp"
#include "quillmere/exclude.hpp"
#include "quillmere/left_out.hpp"
#include "quillmere/pack_plan.hpp"

namespace quillmere::pack_disk {

struct Walked {
  std::vector<PlannedFile> files;    // in listing order, `on_disk` below the folder
  std::vector<std::string> folders;  // folders below it that hold nothing packed, as on disk
  LeftOut left_out;
  std::uint64_t total = 0;  // the files' sizes added up (saturating)
};

// Every regular file below `folder`, with its size and the mode a pack carries for it, leaving
// out built-in excluded names, the user's patterns, symbolic links (never followed) and special
// files, and saying so in `left_out`. Anything that cannot be listed, looked at or read (a folder
// or file without permission) fails the walk with Io naming it: a selection is never sent short
// of something the user chose. More than `max_entries` files and folders fail as soon as the
// walk meets one too many.
Result<Walked> walk_folder(const std::filesystem::path& folder, const ExcludeRules& rules,
                           std::uint64_t max_entries);

}  // namespace quillmere::pack_disk
