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

#include "quillmere/pack.hpp"

namespace quillmere {

struct SelectionPack {
  Pack pack;
  std::string title;             // the folder's or file's name, "Folder", "File" or "{} files"
  std::uint64_t file_count = 0;  // files the selection holds
  std::uint64_t skipped = 0;     // entries of a folder left out
};

// Packs a selection with no cap and automatic compression. `single_folder` says the first path
// is a folder to pack as a whole; `excludes` are the user's own exclusion patterns.
// NothingSelected without paths, else the first error of reading or packing.
Result<SelectionPack> pack_send_paths(std::span<const std::filesystem::path> paths,
                                      bool single_folder, std::span<const std::string> excludes);

struct TreeCount {
  std::uint64_t files = 0;
  std::uint64_t skipped = 0;  // excluded names, links and unreadable entries
};

// Counts a folder's regular files and what is left out; never fails.
TreeCount count_tree(const std::filesystem::path& folder, std::span<const std::string> excludes);
// The regular files below a folder, leaving out built-in and user exclusions; never fails.
std::vector<std::filesystem::path> pack_tree_filtered(const std::filesystem::path& folder,
                                                      std::span<const std::string> excludes);

// The kind of pasted text: links when every non-blank line starts with "http://", "https://"
// or "mailto:"; Markdown when it holds "```" or "](" or starts with "#"; else plain text.
// None when the text is blank (there is nothing to send).
std::optional<PayloadKind> paste_kind(std::string_view text);

}  // namespace quillmere
