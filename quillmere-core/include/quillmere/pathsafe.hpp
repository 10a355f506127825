#pragma once
// The one rule for paths inside packs: relative, "/"-separated, nothing that climbs out, nothing
// a file system could not hold. "\" is an ordinary character of a name (a file may be called
// back\slash.txt), but a name that would climb out or start at the root where "\" separates
// folders is refused all the same, so such a pack stays harmless wherever it is opened.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "quillmere/error.hpp"

namespace quillmere {

// The longest name (one segment) and the longest whole entry path, in bytes.
inline constexpr std::size_t kMaxEntryName = 255;
inline constexpr std::size_t kMaxEntryPath = 4096;

// Normalises a relative path (empty and "." segments dropped). Fails with HostilePath carrying
// the input for anything absolute, drive-like, climbing (".."), holding ":" or NUL, too long, or
// empty. An input too long to show is carried shortened, with its length.
Result<std::string> sanitize_relative_path(std::string_view raw);

// Why `raw` cannot be an entry path, in words for people (for example "a receiver refuses names
// holding \":\""); none when sanitize_relative_path accepts it.
std::optional<std::string> entry_path_problem(std::string_view raw);

}  // namespace quillmere
