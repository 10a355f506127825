/*
 * Implements custom-painted widgets on the immediate-mode toolkit. Each widget reserves an exact
 * rectangle through `sense`, which places an invisible button there and records the rectangle
 * under the widget's label in a shared map. The widget then paints its own card, text and shapes
 * over that spot. The layout helpers keep a stack of column right edges that `avail_width` reads,
 * so nested `centered` and `section` calls narrow the width that labels wrap to and toggles fill.
 * The column stack and the rectangle map are file-level state shared by all widgets. `centered`
 * and `section` pop their own edge, but each `push_column_right` needs a matching
 * `pop_column_right`.
 */
#include "ui/widgets.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <string>

#include "ui/theme.hpp"

namespace quillmere::desktop::ui {
namespace {

// The right edge (screen x) of the columns opened by `centered`, innermost last.
std::vector<float> g_column_right;
// Where each widget was last drawn, by its label.
std::map<std::string, ImVec4, std::less<>> g_rects;

// An exactly sized rectangle with click sensing under an identity.
struct Sensed {
  ImVec2 min, max;
  bool hovered = false;
  bool clicked = false;
};

// Pushes `id` onto the ID stack so widgets with different labels get distinct button identities. A
// size below 1 is raised to 1 for the button only, while the returned rectangle keeps the
// requested size. A click is either the button's own press or a left release over the item when
// the mouse moved no farther than the drag threshold; the distance is compared squared, so a
// threshold of 6 allows up to 36. The rectangle overwrites any earlier entry with the same label.
Sensed sense(std::string_view id, ImVec2 size) {
  Sensed s;
  s.min = ImGui::GetCursorScreenPos();
  s.max = ImVec2(s.min.x + size.x, s.min.y + size.y);
  ImGui::PushID(id.data(), id.data() + id.size());
  const bool pressed =
      ImGui::InvisibleButton("##w", ImVec2(std::max(size.x, 1.f), std::max(size.y, 1.f)));
  s.hovered = ImGui::IsItemHovered();
  s.clicked =
      pressed || (s.hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Left) &&
                  ImGui::GetIO().MouseDragMaxDistanceSqr[0] <=
                      ImGui::GetIO().MouseDragThreshold * ImGui::GetIO().MouseDragThreshold);
  ImGui::PopID();
  g_rects[std::string(id)] = ImVec4(s.min.x, s.min.y, s.max.x, s.max.y);
  return s;
}

// Fill, then the 1-point border as a separate stroke of the same shape.
void card(ImDrawList* dl, ImVec2 a, ImVec2 b, float radius, ImU32 fill,
          std::optional<ImU32> stroke) {
  // The stroke is inset by half a point so a 1-point line centred on it stays inside the fill; a
  // card from x=100 to 200 gets its border along 100.5 and 199.5.
  dl->AddRectFilled(a, b, fill, radius);
  if (stroke)
    dl->AddRect(ImVec2(a.x + 0.5f, a.y + 0.5f), ImVec2(b.x - 0.5f, b.y - 0.5f), *stroke, radius, 0,
                1.0f);
}

}  // namespace

// The map's transparent comparator lets a string_view be looked up without building a string.
// Entries are only overwritten here, never removed, so a widget not drawn this frame still returns
// its last rectangle.
std::optional<ImVec4> widget_rect(std::string_view id) {
  const auto it = g_rects.find(id);
  if (it == g_rects.end()) return std::nullopt;
  return it->second;
}

// Records a rectangle for controls drawn without `sense`, in the same map and under the same
// overwrite rule.
void note_rect(std::string_view id, ImVec2 min, ImVec2 max) {
  g_rects[std::string(id)] = ImVec4(min.x, min.y, max.x, max.y);
}

bool clicked_last_item(bool pressed) {
  const ImGuiIO& io = ImGui::GetIO();
  return pressed ||
         (ImGui::IsItemHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Left) &&
          io.MouseDragMaxDistanceSqr[0] <= io.MouseDragThreshold * io.MouseDragThreshold);
}

// Measures with the atlas font closest to `size` and no wrap width (FLT_MAX), so a multi-line text
// measures as its longest line by its line count.
ImVec2 text_size(float size, std::string_view text) {
  ImFont* f = font(size);
  return f->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

// Offsets the point by the measured size for each anchor. For a 60×18 text at (100, 50), Center
// draws from (70, 41), LeftCenter from (100, 41), RightCenter from (40, 41), and TopLeft from
// (100, 50) itself.
void text_at(ImDrawList* dl, float size, ImVec2 pos, Anchor anchor, ImU32 color,
             std::string_view text) {
  const ImVec2 ts = text_size(size, text);
  ImVec2 p = pos;
  switch (anchor) {
    case Anchor::Center:
      p = ImVec2(pos.x - ts.x / 2, pos.y - ts.y / 2);
      break;
    case Anchor::LeftCenter:
      p = ImVec2(pos.x, pos.y - ts.y / 2);
      break;
    case Anchor::RightCenter:
      p = ImVec2(pos.x - ts.x, pos.y - ts.y / 2);
      break;
    case Anchor::TopLeft:
      break;
  }
  // Whole pixels keep the hinted glyphs crisp.
  p.x = std::round(p.x);
  p.y = std::round(p.y);
  dl->AddText(font(size), size, p, color, text.data(), text.data() + text.size());
}

void push_column_right(float x) {
  g_column_right.push_back(x);
}

void pop_column_right() {
  if (!g_column_right.empty()) g_column_right.pop_back();
}

// With a column open, the toolkit's remaining width is clipped to the innermost right edge minus
// the cursor x. For example, an edge at 600 with the cursor at 450 gives at most 150. A cursor
// past the edge yields 0 rather than a negative width.
float avail_width() {
  float w = ImGui::GetContentRegionAvail().x;
  if (!g_column_right.empty())
    w = std::min(w, g_column_right.back() - ImGui::GetCursorScreenPos().x);
  return std::max(w, 0.0f);
}

// The wrap position is window-local: the cursor's local x plus the clipped width. Wrapping
// therefore stops at the innermost column edge, not at the window edge.
void label(std::string_view text, float size, ImU32 color, bool wrap) {
  ImGui::PushFont(font(size));
  // Fonts are rasterised per size, so the size is set by the font alone.
  ImGui::PushStyleColor(ImGuiCol_Text, color);
  if (wrap) ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + avail_width());
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  if (wrap) ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

void space(float points) {
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + points);
}

// The column is min(available, max_width) and the margin is half of what remains, snapped to 1/32
// point. With available 1000.3 and max 720 the raw margin is 140.15, and 140.15×32 = 4484.8 rounds
// to 4485, giving 140.15625. When available is at most max_width, the margin is 0.
float centered_margin(float available, float max_width) {
  const float column = std::min(available, max_width);
  const float margin = std::max((available - column) / 2.0f, 0.0f);
  return std::round(margin * 32.0f) / 32.0f;
}

bool home_actions_side_by_side(float column_width) {
  return column_width >= 700.0f;
}

// Shifts the cursor by the margin and pushes the column's right edge, so `avail_width` and wrapped
// labels stop there. It groups the content so the toolkit treats the column as one item, then pops
// the edge afterwards so columns can nest.
void centered(float max_width, const std::function<void(float)>& content) {
  const float available = ImGui::GetContentRegionAvail().x;
  const float column = std::min(available, max_width);
  const float margin = centered_margin(available, max_width);
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + margin);
  const float left = ImGui::GetCursorScreenPos().x;
  g_column_right.push_back(left + column);
  ImGui::BeginGroup();
  content(column);
  ImGui::EndGroup();
  g_column_right.pop_back();
}

// Content is inset 18 points on each side and 14 at the top and bottom, so a 500-point width gives
// a 464-point inner column; the inner width never drops below 1.
void section(std::string_view title, const std::function<void(float)>& content) {
  space(14);
  std::string upper(title);
  // Only ASCII a–z are uppercased; every other byte, including UTF-8 sequences, passes through
  // unchanged.
  for (char& ch : upper)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  label(upper, type::section_title, color::text_secondary);
  const float width = avail_width();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  // Content is drawn on channel 1 and the card afterwards on channel 0, because the card's height
  // is known only once the content is laid out; merging the channels puts the card behind the
  // content.
  dl->ChannelsSplit(2);
  dl->ChannelsSetCurrent(1);
  ImGui::SetCursorScreenPos(ImVec2(start.x + 18, start.y + 14));
  const float inner = std::max(width - 36, 1.0f);
  g_column_right.push_back(start.x + 18 + inner);
  ImGui::BeginGroup();
  content(inner);
  ImGui::EndGroup();
  g_column_right.pop_back();
  const float bottom = ImGui::GetItemRectMax().y + 14;
  dl->ChannelsSetCurrent(0);
  card(dl, start, ImVec2(start.x + width, bottom), 14, color::card, color::border);
  dl->ChannelsMerge();
  // The cursor goes back to the start and a dummy of the full card size reserves the space, since
  // the card itself is only painted and takes no layout room.
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(width, bottom - start.y));
}

// A 112-point-tall card whose title is its identity. The 44-point icon is centred at (50, 56) from
// the corner and both texts start 90 points in. Highlighted cards fill with the accent and have no
// border; others show an accent border only while hovered.
bool home_action(Icon icon, std::string_view title, std::string_view subtitle, bool highlighted,
                 float width) {
  const Sensed s = sense(title, ImVec2(width, 112));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (highlighted) {
    card(dl, s.min, s.max, 18, s.hovered ? color::accent_hover : color::accent, std::nullopt);
  } else {
    card(dl, s.min, s.max, 18, s.hovered ? color::hover : color::card,
         s.hovered ? color::accent : color::border);
  }
  paint_icon(dl, ImVec2(s.min.x + 50 - 22, s.min.y + 56 - 22), icon);
  text_at(dl, type::home_title, ImVec2(s.min.x + 90, s.min.y + 40), Anchor::LeftCenter,
          highlighted ? color::on_accent : color::text, title);
  text_at(dl, type::home_subtitle, ImVec2(s.min.x + 90, s.min.y + 74), Anchor::LeftCenter,
          highlighted ? color::on_accent_secondary : color::text_secondary, subtitle);
  return s.clicked;
}

// A 176-point-tall tile with the icon, title and subtitle centred on its middle x; the icon box is
// centred 52 points below the top.
bool send_tile(Icon icon, std::string_view title, std::string_view subtitle, float width) {
  const Sensed s = sense(title, ImVec2(width, 176));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  card(dl, s.min, s.max, 16, s.hovered ? color::hover : color::card,
       s.hovered ? color::accent : color::border);
  const float cx = (s.min.x + s.max.x) / 2;
  paint_icon(dl, ImVec2(cx - 22, s.min.y + 52 - 22), icon);
  text_at(dl, type::tile_title, ImVec2(cx, s.min.y + 102), Anchor::Center, color::text, title);
  text_at(dl, type::tile_subtitle, ImVec2(cx, s.min.y + 134), Anchor::Center, color::text_secondary,
          subtitle);
  return s.clicked;
}

// 56 points tall without a subtitle and 72 with one. A disabled button still senses and records
// its rectangle, but its click is dropped.
bool primary_cta(std::string_view title, std::string_view subtitle, bool enabled, float width) {
  const float height = subtitle.empty() ? 56 : 72;
  const Sensed s = sense(title, ImVec2(width, height));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImU32 fill =
      enabled ? (s.hovered ? color::accent_hover : color::accent) : color::primary_disabled;
  card(dl, s.min, s.max, 16, fill, std::nullopt);
  const float cx = (s.min.x + s.max.x) / 2;
  const ImU32 tc = enabled ? color::on_accent : color::disabled_title;
  const ImU32 sc = enabled ? color::on_accent_secondary : color::disabled_subtitle;
  if (subtitle.empty()) {
    text_at(dl, type::primary_title, ImVec2(cx, s.min.y + height / 2), Anchor::Center, tc, title);
  } else {
    text_at(dl, type::primary_title, ImVec2(cx, s.min.y + 26), Anchor::Center, tc, title);
    text_at(dl, type::small, ImVec2(cx, s.min.y + 50), Anchor::Center, sc, subtitle);
  }
  return enabled && s.clicked;
}

// When disabled, the text and border dim but the hover fill still changes; clicks count only when
// enabled.
bool secondary_cta_badge(std::string_view label_text, bool enabled, ImVec2 size) {
  const Sensed s = sense(label_text, size);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  card(dl, s.min, s.max, 16, s.hovered ? color::hover : color::card,
       enabled ? color::border : color::border_disabled);
  text_at(dl, type::secondary_label, ImVec2((s.min.x + s.max.x) / 2, (s.min.y + s.max.y) / 2),
          Anchor::Center, enabled ? color::text : color::text_disabled, label_text);
  return enabled && s.clicked;
}

// The text width plus 14 points on each side, at least 72: a 30-point label gives 72 and a
// 100-point label gives 128.
float chip_width(std::string_view label_text) {
  return std::max(text_size(type::chip, label_text).x + 28, 72.0f);
}

// A selected chip uses the same fill as a hovered one.
bool chip_btn(std::string_view label_text, bool selected) {
  const Sensed s = sense(label_text, ImVec2(chip_width(label_text), 48));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  card(dl, s.min, s.max, 12, selected || s.hovered ? color::hover : color::card, color::border);
  text_at(dl, type::chip, ImVec2((s.min.x + s.max.x) / 2, (s.min.y + s.max.y) / 2), Anchor::Center,
          color::text, label_text);
  return s.clicked;
}

// The whole row, at the column's width, is the hit area. `value` is flipped before painting, so
// the switch shows the new state in the same frame. The 46×26 switch is centred 26 points from the
// right edge, with the knob on the right when on and on the left when off. Returns whether the row
// was clicked, not the new value.
bool toggle_badge(bool& value, std::string_view title, std::string_view description) {
  const Sensed s = sense(title, ImVec2(avail_width(), 52));
  if (s.clicked) value = !value;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  text_at(dl, type::toggle_title, ImVec2(s.min.x, s.min.y + 6), Anchor::TopLeft, color::text,
          title);
  text_at(dl, type::small, ImVec2(s.min.x, s.min.y + 28), Anchor::TopLeft, color::text_secondary,
          description);
  const ImVec2 c(s.max.x - 26, (s.min.y + s.max.y) / 2);
  const ImVec2 a(c.x - 23, c.y - 13), b(c.x + 23, c.y + 13);
  card(dl, a, b, 13, value ? color::accent : color::hover, color::border);
  if (value)
    dl->AddCircleFilled(ImVec2(b.x - 13, c.y), 10, color::on_accent, 24);
  else
    dl->AddCircleFilled(ImVec2(a.x + 13, c.y), 10, color::text_secondary, 24);
  return s.clicked;
}

// With no options, nothing is drawn or reserved. Otherwise `width` is split evenly (three options
// over 300 points give 100-point segments), and each segment is sensed under its index inside
// `id`'s ID scope. Height is 60 if any option has a sub-label, else 46. The return value is the
// index clicked this frame or nullopt; it does not change `selected`.
std::optional<std::size_t> segmented_badge(std::string_view id,
                                           const std::vector<SegmentOption>& options,
                                           std::optional<std::size_t> selected, float width) {
  if (options.empty()) return std::nullopt;
  const bool any_sub = std::any_of(options.begin(), options.end(),
                                   [](const SegmentOption& o) { return !o.sub_label.empty(); });
  const float height = any_sub ? 60 : 46;
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  card(dl, origin, ImVec2(origin.x + width, origin.y + height), 14, color::card, color::border);
  const float seg = width / static_cast<float>(options.size());
  std::optional<std::size_t> clicked;
  ImGui::PushID(id.data(), id.data() + id.size());
  for (std::size_t i = 0; i < options.size(); ++i) {
    const ImVec2 a(origin.x + seg * static_cast<float>(i), origin.y);
    ImGui::SetCursorScreenPos(a);
    ImGui::PushID(static_cast<int>(i));
    const Sensed s = sense("seg", ImVec2(seg, height));
    ImGui::PopID();
    const bool on = selected && *selected == i;
    const ImVec2 ia(a.x + 4, a.y + 4), ib(a.x + seg - 4, a.y + height - 4);
    // The selected segment takes the accent fill inset 4 points, and that takes precedence over
    // the hover fill.
    if (on)
      dl->AddRectFilled(ia, ib, color::accent, 10);
    else if (s.hovered)
      dl->AddRectFilled(ia, ib, color::hover, 10);
    const float cx = a.x + seg / 2, cy = a.y + height / 2;
    const auto& o = options[i];
    if (!o.sub_label.empty()) {
      text_at(dl, type::segment, ImVec2(cx, cy - 9), Anchor::Center,
              on ? color::on_accent : color::text, o.label);
      text_at(dl, type::segment_sub, ImVec2(cx, cy + 11), Anchor::Center,
              on ? color::on_accent_secondary : color::text_secondary, o.sub_label);
    } else {
      text_at(dl, type::segment, ImVec2(cx, cy), Anchor::Center,
              on ? color::on_accent : color::text, o.label);
    }
    if (s.clicked) clicked = i;
  }
  ImGui::PopID();
  // The per-segment buttons moved the cursor, so it returns to the origin and one dummy reserves
  // the whole bar.
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(width, height));
  return clicked;
}

// A 26-point round button recorded under "help-q", with a tooltip in the small font while hovered.
bool help_q() {
  const Sensed s = sense("help-q", ImVec2(26, 26));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 c((s.min.x + s.max.x) / 2, (s.min.y + s.max.y) / 2);
  dl->AddCircleFilled(c, 12, s.hovered ? color::hover : color::card, 32);
  dl->AddCircle(c, 12, s.hovered ? color::accent : color::border, 32, 1.0f);
  text_at(dl, type::help_mark, c, Anchor::Center, color::accent, "?");
  if (s.hovered) {
    ImGui::PushFont(font(type::small));
    ImGui::SetTooltip("Help");
    ImGui::PopFont();
  }
  return s.clicked;
}

void paint_icon(ImDrawList* dl, ImVec2 min, Icon kind) {
  const float x0 = min.x, y0 = min.y, x1 = min.x + 44, y1 = min.y + 44;
  const float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
  constexpr float w = 2.2f;
  const ImU32 a = color::accent;
  dl->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y1), color::icon_backdrop, 12);
  const auto line = [&](float ax, float ay, float bx, float by) {
    dl->AddLine(ImVec2(ax, ay), ImVec2(bx, by), a, w);
  };
  switch (kind) {
    case Icon::Receive: {
      const float l = x0 + 10, r = x1 - 10, t = y0 + 10, b = y1 - 10;
      line(l, t, l + 10, t);
      line(l, t, l, t + 10);
      line(r, t, r - 10, t);
      line(r, t, r, t + 10);
      line(l, b, l + 10, b);
      line(l, b, l, b - 10);
      line(r, b, r - 10, b);
      line(r, b, r, b - 10);
      break;
    }
    case Icon::Send:
      line(cx, cy + 10, cx, cy - 10);
      line(cx, cy - 10, cx - 8, cy - 2);
      line(cx, cy - 10, cx + 8, cy - 2);
      break;
    case Icon::Files:
      dl->AddRect(ImVec2(x0 + 11, y0 + 11), ImVec2(x1 - 11, y1 - 11), a, 3, 0, w);
      line(x0 + 17, y0 + 19, x1 - 17, y0 + 19);
      line(x0 + 17, y0 + 25, x1 - 17, y0 + 25);
      break;
    case Icon::Folder:
      dl->AddRect(ImVec2(x0 + 10, y0 + 10), ImVec2(x0 + 24, y0 + 18), a, 2, 0, w);
      dl->AddRect(ImVec2(x0 + 10, y0 + 16), ImVec2(x1 - 10, y1 - 10), a, 3, 0, w);
      break;
    case Icon::Paste:
      dl->AddRect(ImVec2(x0 + 11, y0 + 11), ImVec2(x1 - 11, y1 - 11), a, 3, 0, w);
      dl->AddRectFilled(ImVec2(cx - 6, y0 + 8), ImVec2(cx + 6, y0 + 14), a, 2);
      break;
  }
}

// Every size scales by `s`. At s=1 the body is 22×16 and centred 5 points below `top`, and the
// shackle is two 7-point posts joined by the upper half circle from angle pi to 2pi. Rounding is
// capped at 255 and the stroke never drops below 1.4 points.
void paint_lock(ImDrawList* dl, float cx, float top, float s) {
  const float bw = 22 * s, bh = 16 * s;
  const float body_cy = top + 5 * s;
  const float rounding = std::min(std::round(3 * s), 255.0f);
  const ImVec2 a(cx - bw / 2, body_cy - bh / 2), b(cx + bw / 2, body_cy + bh / 2);
  dl->AddRectFilled(a, b, color::accent, rounding);
  const float r = 7 * s, stroke = std::max(3 * s, 1.4f);
  dl->AddLine(ImVec2(cx - r, a.y), ImVec2(cx - r, a.y - r), color::accent, stroke);
  dl->AddLine(ImVec2(cx + r, a.y), ImVec2(cx + r, a.y - r), color::accent, stroke);
  dl->PathArcTo(ImVec2(cx, a.y - r), r, std::numbers::pi_v<float>, 2 * std::numbers::pi_v<float>,
                10);
  dl->PathStroke(color::accent, 0, stroke);
}

}  // namespace quillmere::desktop::ui
