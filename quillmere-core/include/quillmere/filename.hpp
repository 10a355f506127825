#pragma once
// File names made from titles, and paths that do not exist yet, for files written for the user.

#include <filesystem>
#include <string>
#include <string_view>

namespace quillmere {

// Control characters and \ / : * ? " < > | become "_", white space is trimmed from both ends
// and the first 60 characters kept; an empty result, ".", or ".." becomes "Quillmere".
std::string safe_name(std::string_view text);

// The path itself when nothing exists there (a dangling link counts as existing); otherwise the
// first free "stem (n).ext" for n = 2..999 in the same folder, and after that "stem (XXXXXXXX).ext"
// with random hexadecimal digits until one is free. Never returns an existing path, but another
// process may create it in between: writers still create the file exclusively.
std::filesystem::path unique(const std::filesystem::path& path);

// The n-th free form of a name that is taken: "stem (n).ext" for a file ("message (2).txt",
// ".bashrc (2)"), "name (n)" for a folder; the stem is shortened when the result would exceed
// the longest name a pack may hold.
std::string numbered_name(std::string_view name, unsigned n, bool folder);

}  // namespace quillmere
