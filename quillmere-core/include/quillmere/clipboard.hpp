#pragma once
// Pasted text as a pack.

#include <string_view>

#include "quillmere/pack.hpp"

namespace quillmere {

// pack_text with no cap and automatic compression.
Result<Pack> pack_clipboard(PayloadKind kind, std::string_view text);

}  // namespace quillmere
