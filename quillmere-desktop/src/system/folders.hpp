#pragma once
// The user's standard folders.

#include <filesystem>
#include <optional>

namespace quillmere::desktop::system {

std::optional<std::filesystem::path> home_dir();
// The per-user configuration base: $XDG_CONFIG_HOME, else ~/.config (macOS: Application Support).
std::optional<std::filesystem::path> user_config_base();
// Where pages are written: the XDG download folder, else ~/Downloads, else home, else ".".
std::filesystem::path downloads_dir();
// The download folder named in a user-dirs.dirs text, with $HOME expanded; nullopt if absent.
std::optional<std::filesystem::path> parse_user_dirs(const std::string& text,
                                                     const std::filesystem::path& home);

}  // namespace quillmere::desktop::system
