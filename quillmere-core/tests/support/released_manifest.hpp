#pragma once
// The manifest reader and writer as released before packs carried file modes and empty folders,
// kept here unchanged but for their names: packs made now must stay readable by the copies of
// Quillmere already out there, and a pack with nothing new in it must be written byte for byte
// as before.

#include <string>
#include <string_view>

#include "quillmere/pack.hpp"

namespace quillmere::testing {

Result<Manifest> released_parse_manifest(std::string_view text);
Result<std::string> released_manifest_to_json(const Manifest& m, int indent);

}  // namespace quillmere::testing
