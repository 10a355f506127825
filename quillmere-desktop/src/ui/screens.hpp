#pragma once
// The frame of every screen (top bar, status banner, central area) and the home screen.

#include "app/app.hpp"

namespace quillmere::desktop::ui {

// Draws the whole window for this frame; called after all of the frame's state changes.
void draw(QuillmereApp& app);
void draw_chrome(QuillmereApp& app);
void draw_banner(const QuillmereApp& app);
void draw_home(QuillmereApp& app, float width);

}  // namespace quillmere::desktop::ui
