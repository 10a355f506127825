#pragma once
// The custom-painted widgets every screen is built from, and the two layout helpers. Each asks
// the toolkit for an exactly sized rectangle with click sensing and paints its own shapes.

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::desktop::ui {

enum class Icon : std::uint8_t { Receive = 0, Send = 1, Files = 2, Folder = 3, Paste = 4 };

// Where a text is placed relative to its point.
enum class Anchor { Center, LeftCenter, TopLeft, RightCenter };

void text_at(ImDrawList* dl, float size, ImVec2 pos, Anchor anchor, ImU32 color,
             std::string_view text);
ImVec2 text_size(float size, std::string_view text);
// A plain label in the given size and colour, wrapped at the column's right edge.
void label(std::string_view text, float size, ImU32 color, bool wrap = true);
void space(float points);

// The width left in the current column from the cursor.
float avail_width();

// A column of at most `max_width`, centred in the available width; `content` gets its width.
void centered(float max_width, const std::function<void(float width)>& content);
// Limits the columns drawn next to another: `avail_width` stops at x until popped.
void push_column_right(float x);
void pop_column_right();
// A titled frame around `content` (which gets the inner width).
void section(std::string_view title, const std::function<void(float width)>& content);

// Left margin of a centred column, on a 1/32-point grid.
float centered_margin(float available, float max_width);
// Whether the home actions stand side by side in a column of this width.
bool home_actions_side_by_side(float column_width);

bool home_action(Icon icon, std::string_view title, std::string_view subtitle, bool highlighted,
                 float width);
bool send_tile(Icon icon, std::string_view title, std::string_view subtitle, float width);
bool primary_cta(std::string_view title, std::string_view subtitle, bool enabled, float width);
bool secondary_cta_badge(std::string_view label, bool enabled, ImVec2 size);
bool chip_btn(std::string_view label, bool selected);
float chip_width(std::string_view label);
bool toggle_badge(bool& value, std::string_view title, std::string_view description);

struct SegmentOption {
  std::string label;
  std::string sub_label;  // empty: none
};
std::optional<std::size_t> segmented_badge(std::string_view id,
                                           const std::vector<SegmentOption>& options,
                                           std::optional<std::size_t> selected, float width);
bool help_q();

void paint_icon(ImDrawList* dl, ImVec2 min, Icon kind);
void paint_lock(ImDrawList* dl, float cx, float top, float s);

// The shared click rule: the toolkit's click on the last item (`pressed`, as its button
// reported), or else a primary click released over it in this frame.
bool clicked_last_item(bool pressed);

// Where a widget was last drawn (x0, y0, x1, y1 in window pixels), by its label; lets tests and
// tooling find controls without knowing the layout.
std::optional<ImVec4> widget_rect(std::string_view id);
void note_rect(std::string_view id, ImVec2 min, ImVec2 max);

}  // namespace quillmere::desktop::ui
