#pragma once
// What the user chose to send (files, a folder, pasted text) as a pack: the one way both the
// desktop application and the command line turn a selection into a pack.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/left_out.hpp"
#include "quillmere/pack.hpp"
#include "quillmere/pack_plan.hpp"

namespace quillmere {

struct SelectionPack {
  Pack pack;
  std::string title;             // the folder's or file's name, "Folder", "File" or "{} files"
  std::uint64_t file_count = 0;  // files the selection holds
  std::uint64_t skipped = 0;     // entries of a folder left out
  LeftOut left_out;              // what was left out, to tell the user (loose files too)
};

struct SelectionPlan {
  PackPlan plan;
  std::string title;
  std::uint64_t file_count = 0;
  std::uint64_t skipped = 0;
  LeftOut left_out;
};

// What packing a selection will read, judged before anything is read: names, sizes (the payload
// cap), the number of entries, and that everything can be read (see plan_folder). NothingSelected
// without paths, else the first error found.
Result<SelectionPlan> plan_send_paths(std::span<const std::filesystem::path> paths,
                                      bool single_folder, std::span<const std::string> excludes);
// Reads what the plan names into a pack, with no cap and automatic compression.
Result<SelectionPack> pack_send_plan(const SelectionPlan& plan);

// Packs a selection with no cap and automatic compression: plan_send_paths, then
// pack_send_plan. `single_folder` says the first path is a folder to pack as a whole;
// `excludes` are the user's own exclusion patterns.
Result<SelectionPack> pack_send_paths(std::span<const std::filesystem::path> paths,
                                      bool single_folder, std::span<const std::string> excludes);

// The kind of pasted text: links when every non-blank line starts with "http://", "https://"
// or "mailto:"; Markdown when it holds "```" or "](" or starts with "#"; else plain text.
// None when the text is blank (there is nothing to send).
std::optional<PayloadKind> paste_kind(std::string_view text);

}  // namespace quillmere
