#pragma once
// The system's file and folder pickers. Both block until the user answers (they are modal) and
// give nothing when the dialog is cancelled or cannot be shown.

#include <filesystem>
#include <optional>
#include <vector>

namespace quillmere::desktop::system {

std::optional<std::filesystem::path> pick_folder_dialog();
std::vector<std::filesystem::path> pick_files_dialog();

}  // namespace quillmere::desktop::system
