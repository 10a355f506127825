#pragma once

namespace quillmere::desktop {

// Starts libvips once, with its warnings kept off standard error. False if it cannot start.
bool ensure_vips();

}  // namespace quillmere::desktop
