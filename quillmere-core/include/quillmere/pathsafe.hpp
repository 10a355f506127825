#pragma once
// The one rule for paths inside packs: relative, "/"-separated, nothing that climbs out.

#include <string>
#include <string_view>

#include "quillmere/error.hpp"

namespace quillmere {

// Normalises a relative path ("\" to "/", empty and "." segments dropped). Fails with
// HostilePath carrying the input for anything absolute, drive-like, climbing ("..") or empty.
Result<std::string> sanitize_relative_path(std::string_view raw);

}  // namespace quillmere
