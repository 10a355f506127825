#pragma once
// The frame of every screen (top bar, status banner, central area) and the home screen.

#include <imgui.h>

#include <string_view>

#include "app/app.hpp"

namespace quillmere::desktop::ui {

// The widest column a screen's content takes, in points.
constexpr float kColumn = 1040;

// Draws the whole window for this frame from the state, after all of the frame's state changes,
// and returns what the user asked for; `fields` are the text fields edited in place.
Actions draw(const QuillmereApp& app, Fields fields);
Actions draw_chrome(const QuillmereApp& app);
void draw_banner(const QuillmereApp& app);
Actions draw_home(const QuillmereApp& app, float width);

// A screen's heading and its optional subtitle.
void heading(std::string_view title, std::string_view subtitle = {});
// An uploaded texture as the toolkit names it.
ImTextureID tex_id(const Texture& t);

}  // namespace quillmere::desktop::ui
