#pragma once
// Image-library start-up: every module that decodes, resamples or writes pictures through libvips
// (photos, thumbnails, previews, camera test frames, the window icon) calls this first.

namespace quillmere::desktop {

// Starts libvips once, with its warnings kept off standard error. False if it cannot start.
bool ensure_vips();

}  // namespace quillmere::desktop
