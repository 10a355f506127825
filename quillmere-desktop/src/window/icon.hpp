#pragma once

#include "app/pending_types.hpp"

namespace quillmere::desktop {

// The program's icon decoded to 8-bit RGBA at the given size; empty if it cannot be decoded.
RgbaImage decode_icon(int size);

}  // namespace quillmere::desktop
