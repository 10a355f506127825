#pragma once
// The configuration folder that the desktop application and the command line share: settings,
// history, the incoming partial files and the key store of trusted computers live there.

#include <filesystem>
#include <optional>
#include <string>

namespace quillmere {

// The user's home folder: $HOME, else the password database; none when neither says.
std::optional<std::filesystem::path> home_folder();
// The per-user configuration base: $XDG_CONFIG_HOME when absolute, else ~/.config (macOS:
// ~/Library/Application Support).
std::optional<std::filesystem::path> user_config_base();
// QUILLMERE_CONFIG_DIR when set and not empty (the folder itself), else the configuration base
// joined with "Quillmere", else "./Quillmere". Worked out anew at each call.
std::filesystem::path config_dir();

// The "device_name" of settings.json in `dir` when the file holds a non-empty text there: the
// name the desktop application shows, which the command line then gives too. Only read.
std::optional<std::string> configured_device_name(const std::filesystem::path& dir);

}  // namespace quillmere
