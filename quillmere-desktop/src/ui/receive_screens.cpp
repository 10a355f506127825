/*
 * Draws three screens from a const QuillmereApp: receiving through the camera, reviewing a
 * received or sent item, and entering a password to unlock one. None of them change the app.
 * Clicks become entries in the Actions list that is returned, and only text typed into inputs is
 * written, into the caller's Fields. The receive screen layers, from bottom to top, the dark area,
 * the camera picture with viewfinder corners, the reply code, a status panel and a chip that
 * starts receiving in a browser. The review screen puts a heading and action buttons over a
 * preview frame. The string helpers at the end depend only on their arguments, so they can be
 * checked alone.
 */
#include "ui/receive_screens.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <variant>
#include <vector>

#include "ui/fast_screens.hpp"
#include "ui/format.hpp"
#include "ui/screens.hpp"
#include "ui/send_format.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace quillmere::desktop::ui {
namespace {

// Points per module of the reply code: large on the camera picture, smaller beside the review.
constexpr float kReplyModuleReceive = 7;
constexpr float kReplyModuleReview = 5;

constexpr ImU32 kNearBlack = IM_COL32(6, 8, 11, 255);
constexpr ImU32 kReceivedGreen = IM_COL32(94, 224, 160, 255);
constexpr ImU32 kTrack = IM_COL32(30, 36, 46, 255);
constexpr ImU32 kToggleHover = IM_COL32(48, 58, 74, 255);
constexpr ImU32 kPreviewFill = IM_COL32(20, 27, 35, 255);
// Circle behind the padlock on the password screen.
constexpr ImU32 kLockBackdrop = IM_COL32(24, 36, 56, 255);
// The theme's card colour, translucent over the camera picture.
constexpr ImU32 kPanel = IM_COL32(0x14, 0x1B, 0x23, 230);

// ---- receive ----

// Two strokes at each corner of the drawn picture, inset by 8 % of its smaller side.
void viewfinder(ImDrawList* dl, ImVec2 p0, ImVec2 p1, ImU32 colour) {
  // For a 600 × 400 picture the inset is 32 points. Each corner gets a 28-point horizontal stroke
  // and a 28-point vertical stroke, 3 points wide.
  const float inset = 0.08f * std::min(p1.x - p0.x, p1.y - p0.y);
  constexpr float kLen = 28, kWidth = 3;
  const float xs[2] = {p0.x + inset, p1.x - inset};
  const float ys[2] = {p0.y + inset, p1.y - inset};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) {
      const ImVec2 c(xs[i], ys[j]);
      // Strokes point inwards: left corners draw to the right, top corners draw downwards.
      const float dx = i == 0 ? kLen : -kLen, dy = j == 0 ? kLen : -kLen;
      dl->AddLine(c, ImVec2(c.x + dx, c.y), colour, kWidth);
      dl->AddLine(c, ImVec2(c.x, c.y + dy), colour, kWidth);
    }
}

void draw_camera(const QuillmereApp& app, ImDrawList* dl, ImVec2 a, ImVec2 size) {
  // The viewfinder turns the accent colour once the header is known, and is grey before that.
  const bool header = app.receive.stats.header_known;
  if (!app.receive.camera_texture) {
    const float cx = a.x + size.x / 2, cy = a.y + size.y / 2;
    text_at(dl, type::strip, ImVec2(cx, cy - 12), Anchor::Center, color::text_secondary,
            "Waiting for the camera…");
    text_at(dl, type::strip, ImVec2(cx, cy + 12), Anchor::Center, color::text_secondary,
            "Codes on the other screen, or this Wi-Fi.");
    // A thin rect around the centre, noted so the waiting state can be found.
    note_rect("camera-waiting", ImVec2(cx - 1, cy - 24), ImVec2(cx + 1, cy + 24));
    return;
  }
  const Texture& t = *app.receive.camera_texture;
  // As the codes are drawn: whole physical pixels per texel when the area allows.
  const float ppp = app.pixels_per_point;
  const CodesFit fit =
      fit_codes(static_cast<float>(t.width()), static_cast<float>(t.height()), size.x, size.y, ppp);
  // Rounds to whole physical pixels. With 2 pixels per point, 10.3 becomes round(20.6) / 2 = 10.5.
  const auto snap = [ppp](float v) { return std::round(v * ppp) / ppp; };
  // The fitted picture is centred in the area, and only its top-left corner is snapped.
  const ImVec2 p0(snap(a.x + (size.x - fit.width) / 2), snap(a.y + (size.y - fit.height) / 2));
  const ImVec2 p1(p0.x + fit.width, p0.y + fit.height);
  dl->AddImage(tex_id(t), p0, p1);
  note_rect("camera-image", p0, p1);
  viewfinder(dl, p0, p1, header ? color::accent : premul(195, 198, 200, 204));
}

// The reply to the sender, one large code with `module` points per module, its top-right (or
// with `below`, bottom-right) corner at `corner`. Drawn on white with whole pixels per module so a
// camera reads it from afar.
void draw_reply(const QuillmereApp& app, ImDrawList* dl, ImVec2 corner, float module,
                bool below = false) {
  const auto& reply = app.receive.reply;
  // Nothing is drawn without a reply or with a zero-width image.
  if (!reply || reply->image.width == 0) return;
  // The floor of 0.5 keeps the rounding away from a near-zero scale.
  const float ppp = std::max(app.pixels_per_point, 0.5f);
  // Module size is rounded to whole physical pixels, then multiplied by the image width in
  // modules. Module 7 at 1.5 pixels per point gives round(10.5) = 11 pixels, which is 7.33 points,
  // and a 33-module code is then 242 points wide.
  const float side = std::round(module * ppp) / ppp * static_cast<float>(reply->image.width);
  // With `below`, `corner` is the bottom-right corner, so the code is lifted by its own side.
  const float top = below ? corner.y - side : corner.y;
  const ImVec2 p0(std::round((corner.x - side) * ppp) / ppp, std::round(top * ppp) / ppp);
  const ImVec2 p1(p0.x + side, p0.y + side);
  // The rect is noted even while the texture is absent.
  if (reply->texture) dl->AddImage(tex_id(*reply->texture), p0, p1);
  note_rect("reply-code", p0, p1);
}

void draw_receive_panel(const QuillmereApp& app, Actions& out, ImDrawList* dl, ImVec2 a, ImVec2 b) {
  const ReceiveStats& st = app.receive.stats;
  const bool details = app.settings.show_details;
  // The panel sits 12 points in from the sides and bottom, and its height follows
  // receive_panel_height.
  const float h = receive_panel_height(details, st.header_known);
  const ImVec2 p0(a.x + 12, b.y - 12 - h), p1(b.x - 12, b.y - 12);
  dl->AddRectFilled(p0, p1, kPanel, 14);
  note_rect("receive-panel", p0, p1);

  // A non-empty status is shown in the error colour, and receive_status_line returns it before
  // anything else.
  const bool error = !app.status.empty();
  text_at(dl, type::secondary_label, ImVec2(p0.x + 16, p0.y + 22), Anchor::LeftCenter,
          error ? color::error_text : color::text,
          receive_status_line(app.status.text, st, app.receive.camera_hint));

  // The track runs from 16 points in to 124 points short of the right, leaving room for the
  // 96-point toggle at 112 points from the right. The max keeps a narrow panel from drawing a
  // reversed rect.
  const ImVec2 bar0(p0.x + 16, p0.y + 46), bar1(p1.x - 124, p0.y + 56);
  dl->AddRectFilled(bar0, ImVec2(std::max(bar1.x, bar0.x), bar1.y), kTrack, 5);
  if (st.progress > 0 && bar1.x > bar0.x) {
    const float f = std::min(st.progress, 1.0f);
    dl->AddRectFilled(bar0, ImVec2(bar0.x + (bar1.x - bar0.x) * f, bar1.y), color::accent, 5);
  }
  note_rect("receive-progress", bar0, bar1);

  const ImVec2 t0(p1.x - 112, p0.y + 34), t1(t0.x + 96, t0.y + 34);
  ImGui::SetCursorScreenPos(t0);
  ImGui::PushID("receive-details");
  // The invisible button handles input only; its look is drawn on the draw list below.
  const bool pressed = ImGui::InvisibleButton("##toggle", ImVec2(96, 34));
  const bool hovered = ImGui::IsItemHovered();
  const bool clicked = clicked_last_item(pressed);
  ImGui::PopID();
  dl->AddRectFilled(t0, t1, hovered ? kToggleHover : kTrack, 10);
  text_at(dl, type::small, ImVec2((t0.x + t1.x) / 2, (t0.y + t1.y) / 2), Anchor::Center,
          color::text, details ? "Hide details" : "Details");
  note_rect("receive-details", t0, t1);

  if (details) {
    const ImVec2 d(p0.x + 16, p0.y + 72);
    text_at(dl, type::section_title, d, Anchor::TopLeft, color::text_secondary,
            receive_details(st));
    note_rect("receive-stats", d, ImVec2(p1.x - 16, d.y + 32));
  }
  // This extra line is why the panel is 24 points taller until the header is known.
  if (!st.header_known)
    text_at(dl, type::small, ImVec2(p0.x + 16, p1.y - 18), Anchor::LeftCenter,
            color::text_secondary,
            "Reading a printed page? Hold the camera 10 to 20 cm away and move slowly over the "
            "codes.");

  // Only requests the toggle; the panel changes size once show_details changes on a later frame.
  if (clicked) out.push_back(act::ToggleDetails{});
}

// ---- review ----

enum class ReviewAction { None, Remove, Resend, Copy, Reveal, Open, Save, OpenImage };

// primary_width greater than 0 means a primary button of that width; 0 means a chip sized to its
// label.
struct ActionButton {
  ReviewAction action;
  const char* label;
  float primary_width;  // 0: a chip
  float width() const { return primary_width > 0 ? primary_width : chip_width(label); }
};

// Order from left to right: Remove, then Send again or Forward, then Copy, then the file buttons.
// The list is empty for a fresh item with neither text nor files.
std::vector<ActionButton> review_buttons(const ReviewState& rv, bool text_kind, bool has_files) {
  std::vector<ActionButton> out;
  if (!rv.fresh) out.push_back({ReviewAction::Remove, "Remove", 0});
  if (text_kind || has_files)
    out.push_back({ReviewAction::Resend, rv.item.sent ? "Send again" : "Forward", 0});
  if (text_kind) out.push_back({ReviewAction::Copy, "Copy", 120});
  if (has_files) {
    out.push_back({ReviewAction::Reveal, "Show in folder", 0});
    out.push_back({ReviewAction::Open, "Open", 0});
    out.push_back({ReviewAction::Save, "Save…", 140});
  }
  return out;
}

// Buttons in a row from the cursor; chips are centred on the 56-point primary buttons.
ReviewAction draw_buttons(const std::vector<ActionButton>& buttons) {
  ReviewAction act = ReviewAction::None;
  const ImVec2 start = ImGui::GetCursorScreenPos();
  float x = start.x;
  for (const auto& b : buttons) {
    const bool primary = b.primary_width > 0;
    ImGui::SetCursorScreenPos(ImVec2(x, start.y + (primary ? 0 : 4)));
    const bool clicked =
        primary ? primary_cta(b.label, "", true, b.primary_width) : chip_btn(b.label, false);
    // When several report a click, the last one in the row wins.
    if (clicked) act = b.action;
    x += b.width() + 8;
  }
  ImGui::SetCursorScreenPos(start);
  // Trims the trailing 8-point gap and reserves the 56-point primary height. An empty row reserves
  // nothing.
  if (!buttons.empty()) ImGui::Dummy(ImVec2(x - 8 - start.x, 56));
  return act;
}

void draw_review_heading(const ReviewState& rv) {
  const RecentItem& item = rv.item;
  // A fresh arrival gets the green "Received"; older items show "Sent" or "Received" in grey.
  if (rv.fresh)
    label("Received", type::body, kReceivedGreen);
  else
    label(item.sent ? "Sent" : "Received", type::body, color::text_secondary);
  label(item.title, 24, color::text);
  note_rect("review-title", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  // The age is measured against the current wall-clock time.
  label(review_details(item, static_cast<std::int64_t>(std::time(nullptr))), type::body,
        color::text_secondary);
  note_rect("review-details", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  label("Fingerprint  " + short_hash(item.hash), type::small, color::text_secondary);
  note_rect("review-fingerprint", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

// The image preview, scaled down to fit and never enlarged; true when clicked.
bool draw_review_image(const QuillmereApp& app, const RgbaImage& img, ImVec2 area) {
  const float iw = static_cast<float>(img.width), ih = static_cast<float>(img.height);
  if (iw <= 0 || ih <= 0) return false;
  // Capped at 1, so a small image is never enlarged. For example, 2000 × 1000 in an 800 × 600 area
  // gives 0.4, so 800 × 400.
  const float scale = std::min({area.x / iw, area.y / ih, 1.0f});
  const ImVec2 size(std::max(iw * scale, 1.0f), std::max(ih * scale, 1.0f));
  const ImVec2 c = ImGui::GetCursorScreenPos();
  // Centred horizontally and rounded to whole points, with the top at the cursor.
  const ImVec2 p0(std::round(c.x + (area.x - size.x) / 2), c.y);
  ImGui::SetCursorScreenPos(p0);
  ImGui::PushID("review-image");
  const bool pressed = ImGui::InvisibleButton("##img", size);
  const bool hovered = ImGui::IsItemHovered();
  const bool clicked = clicked_last_item(pressed);
  ImGui::PopID();
  // The button and rect exist even before the texture does, so layout and clicks do not wait for
  // it.
  if (app.review.texture)
    ImGui::GetWindowDrawList()->AddImage(tex_id(*app.review.texture), p0,
                                         ImVec2(p0.x + size.x, p0.y + size.y));
  note_rect("review-image", p0, ImVec2(p0.x + size.x, p0.y + size.y));
  if (hovered) {
    ImGui::BeginTooltip();
    label("Open", type::body, color::text, false);
    ImGui::EndTooltip();
  }
  return clicked;
}

// Received text may be long and one paragraph: only the glyphs inside the visible area are drawn,
// so the vertex count follows the area, not the text.
void draw_long_text(const std::string& text, float width) {
  ImFont* f = font(type::subtitle);
  const char* begin = text.data();
  const char* end = begin + text.size();
  // The full wrapped size is measured so the Dummy below gives the scroll region the text's whole
  // height.
  const ImVec2 size = f->CalcTextSizeA(type::subtitle, FLT_MAX, width, begin, end);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 c0 = dl->GetClipRectMin(), c1 = dl->GetClipRectMax();
  const ImVec4 clip(c0.x, c0.y, c1.x, c1.y);
  // Passing the draw list's clip rect is what limits the glyphs drawn to the visible part.
  dl->AddText(f, type::subtitle, p, color::text, begin, end, width, &clip);
  ImGui::Dummy(ImVec2(width, std::max(size.y, 1.0f)));
}

ReviewAction draw_preview_frame(const QuillmereApp& app, float width) {
  ReviewAction chosen = ReviewAction::None;
  // Fills the remaining height, minus 4, with at least 160 points.
  const float height = std::max(ImGui::GetContentRegionAvail().y - 4, 160.0f);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImGui::PushStyleColor(ImGuiCol_ChildBg, kPreviewFill);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 14);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(18, 18));
  ImGui::BeginChild("review-preview", ImVec2(width, height), false,
                    ImGuiWindowFlags_AlwaysUseWindowPadding);
  // Width inside the 18-point padding on both sides.
  const float inner = std::max(width - 36, 1.0f);
  push_column_right(ImGui::GetCursorScreenPos().x + inner);
  std::visit(
      [&](const auto& pv) {
        using T = std::decay_t<decltype(pv)>;
        if constexpr (std::is_same_v<T, preview::Text>) {
          draw_long_text(pv.text, inner);
        } else if constexpr (std::is_same_v<T, preview::Image>) {
          if (draw_review_image(app, pv.image, ImVec2(inner, std::max(height - 36, 1.0f))))
            chosen = ReviewAction::OpenImage;
        } else if constexpr (std::is_same_v<T, preview::Files>) {
          for (const auto& line : pv.lines) label(line, type::body, color::text, false);
          // When the list is shorter than the total, the rest is counted, for example "and 12
          // more".
          if (pv.total > pv.lines.size())
            label(fmt::format("and {} more", pv.total - pv.lines.size()), type::small,
                  color::text_secondary);
        } else {
          // The remaining preview kind keeps only a title and size.
          label(fmt::format("{}  ·  {}", pv.title, format_bytes(pv.size)), type::subtitle,
                color::text);
          label("The file is no longer kept here. Only the details remain.", type::small,
                color::text_secondary);
        }
      },
      app.review.shown->preview);
  pop_column_right();
  ImGui::EndChild();
  // Pops both pushed style vars, the rounding and the padding.
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor();
  note_rect("review-preview", p, ImVec2(p.x + width, p.y + height));
  return chosen;
}

Actions draw_review_column(const QuillmereApp& app, float width) {
  const ReviewState& rv = *app.review.shown;
  const RecentItem& item = rv.item;
  const bool text_kind = item.holds_text();
  // The kept files, or where a placed arrival is; a send too large to keep has neither.
  const auto target = text_kind ? std::nullopt : item.content_path();
  const auto buttons = review_buttons(rv, text_kind, target.has_value());
  float buttons_w = 0;
  for (const auto& b : buttons) buttons_w += b.width() + 8;
  // Sums each button plus an 8-point gap, then drops the last gap, with 0 for an empty row.
  buttons_w = std::max(buttons_w - 8, 0.0f);

  space(8);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  // Side by side when the heading keeps a readable width, else the buttons go below it.
  const bool beside = width - buttons_w - 24 >= 320;
  ImGui::BeginGroup();
  push_column_right(beside ? start.x + width - buttons_w - 24 : start.x + width);
  draw_review_heading(rv);
  pop_column_right();
  ImGui::EndGroup();
  const float left_bottom = ImGui::GetItemRectMax().y;
  ReviewAction chosen = ReviewAction::None;
  if (beside) {
    ImGui::SetCursorScreenPos(ImVec2(start.x + width - buttons_w, start.y));
    chosen = draw_buttons(buttons);
    ImGui::SetCursorScreenPos(
        ImVec2(start.x, std::max(left_bottom, start.y + (buttons.empty() ? 0 : 56))));
    ImGui::Dummy(ImVec2(width, 0));
  } else {
    space(4);
    chosen = draw_buttons(buttons);
  }

  if (rv.fresh) {
    space(4);
    label("The fingerprint must match the one on the sender's screen.", type::small,
          color::text_secondary);
  }
  if (item.saved_to) {
    label(fmt::format("Saved to {}", *item.saved_to), type::body, color::saved);
    note_rect("review-saved", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    space(8);
  }
  space(6);
  // A click on the preview image replaces any button chosen this frame.
  if (const ReviewAction a = draw_preview_frame(app, width); a != ReviewAction::None) chosen = a;

  // Acting after drawing: each of these may replace or drop the review.
  switch (chosen) {
    case ReviewAction::None:
      break;
    case ReviewAction::Remove:
      return {act::RemoveShown{}};
    case ReviewAction::Resend:
      return {act::ResendShown{}};
    case ReviewAction::Copy:
      return {act::CopyShown{}};
    case ReviewAction::Reveal:
      // Reveal and Open do nothing without a target.
      if (target) return {act::Reveal{*target}};
      break;
    case ReviewAction::Open:
      if (target) return {act::OpenPath{*target}};
      break;
    case ReviewAction::Save:
      return {act::SaveShown{}};
    case ReviewAction::OpenImage:
      // Nothing happens when the item has no first image.
      if (auto img = item.first_image()) return {act::OpenPath{*img}};
      break;
  }
  return {};
}

// ---- password ----

void centred_label(std::string_view text, float size, ImU32 colour, float width) {
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const ImVec2 ts = text_size(size, text);
  // Centred within `width`. Text wider than that starts at the left edge.
  ImGui::SetCursorScreenPos(ImVec2(std::round(p.x + std::max(width - ts.x, 0.0f) / 2), p.y));
  label(text, size, colour, false);
  // Restores the left x and keeps the new y, so the next item is not indented.
  ImGui::SetCursorScreenPos(ImVec2(p.x, ImGui::GetCursorScreenPos().y));
}

Actions draw_password_column(const QuillmereApp& app, std::string& password, float width) {
  space(40);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const ImVec2 c(top.x + width / 2, top.y + 36);
  // Radius 36 with 48 segments, which is the 72-point square noted and reserved below.
  dl->AddCircleFilled(c, 36, kLockBackdrop, 48);
  // The padlock spans 30 s from 17 s above its top line; centred in the circle.
  constexpr float kLockScale = 1.6f;
  paint_lock(dl, c.x, c.y + 2 * kLockScale, kLockScale);
  note_rect("password-lock", ImVec2(c.x - 36, c.y - 36), ImVec2(c.x + 36, c.y + 36));
  ImGui::Dummy(ImVec2(width, 72));
  space(8);
  centred_label("Password needed", type::heading, color::text, width);
  centred_label("This was sent with a password.", type::subtitle, color::text_secondary, width);
  space(14);

  const ImVec2 p = ImGui::GetCursorScreenPos();
  // Leaves 90 points for the Show/Hide chip, with at least 80 points for the field.
  const float fw = std::max(width - 90, 80.0f);
  ImGui::PushFont(font(type::body));
  // The vertical padding makes the field 40 points high. A 16-point font gives 12 points above and
  // below.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10, (40 - type::body) / 2));
  ImGui::SetNextItemWidth(fw);
  // Typing is masked unless the password is shown. EnterReturnsTrue makes `enter` mean that Enter
  // was pressed.
  const ImGuiInputTextFlags flags = ImGuiInputTextFlags_EnterReturnsTrue |
                                    (app.review.show_password ? 0 : ImGuiInputTextFlags_Password);
  const bool enter = ImGui::InputTextWithHint("##unlock-password", "Password", &password, flags);
  ImGui::PopStyleVar();
  ImGui::PopFont();
  note_rect("unlock-password", p, ImVec2(p.x + fw, p.y + 40));
  ImGui::SetCursorScreenPos(
      ImVec2(p.x + width - chip_width(app.review.show_password ? "Hide" : "Show"), p.y - 4));
  Actions out;
  if (chip_btn(app.review.show_password ? "Hide" : "Show", false))
    out.push_back(act::ToggleUnlockPasswordShown{});
  ImGui::SetCursorScreenPos(ImVec2(p.x, p.y + 48));
  if (!app.review.error.empty()) {
    label(app.review.error, type::body, color::error_text);
    note_rect("unseal-error", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  }
  space(10);

  const ImVec2 row = ImGui::GetCursorScreenPos();
  const float cancel_w = chip_width("Cancel");
  // Unlock is disabled while unsealing or while the field is empty.
  const bool can_unlock = !app.review.unsealing && !password.empty();
  const bool unlock = primary_cta(app.review.unsealing ? "Unlocking…" : "Unlock", "", can_unlock,
                                  std::max(width - cancel_w - 12, 120.0f));
  ImGui::SetCursorScreenPos(ImVec2(row.x + width - cancel_w, row.y + 4));
  const bool cancel = chip_btn("Cancel", false);
  ImGui::SetCursorScreenPos(ImVec2(row.x, row.y + 56));
  ImGui::Dummy(ImVec2(width, 1));

  // Cancel returns before Unseal is added, so Cancel and Enter in the same frame only go home. A
  // Show/Hide toggle from the same frame is kept.
  if (cancel) {
    out.push_back(act::GoHome{});
    return out;
  }
  // Enter bypasses the disabled button, so the unsealing check is repeated here. Enter on an empty
  // field still requests Unseal.
  if ((unlock || enter) && !app.review.unsealing) out.push_back(act::Unseal{});
  return out;
}

}  // namespace

std::string receive_status_line(const std::string& status, const ReceiveStats& stats,
                                const std::string& hint) {
  // Priority order: a status message, then live progress, then the camera hint, then the default
  // prompt.
  if (!status.empty()) return status;
  // Progress 0.456 at 12.34 KB/s reads "Receiving  ·  46%  ·  12.3 KB/s. Keep it steady."
  if (stats.header_known)
    return fmt::format("Receiving  ·  {}%  ·  {:.1f} KB/s. Keep it steady.",
                       std::lround(static_cast<double>(stats.progress) * 100.0),
                       static_cast<double>(stats.kb_per_sec));
  if (!hint.empty()) return hint;
  return "Point the camera at the codes on the other screen.";
}

std::string receive_details(const ReceiveStats& st) {
  // Shows "?" until the header is known and a value is present.
  const std::string k = st.header_known && st.k ? fmt::format("{}", *st.k) : std::string("?");
  return fmt::format(
      "camera {}/s  ·  decoded {}/s  ·  {} codes/s\npieces {}/{}  ·  ok {}  ·  damaged {}  ·  "
      "rejected {}",
      std::lround(static_cast<double>(st.camera_fps)),
      std::lround(static_cast<double>(st.read_fps)), st.codes_per_sec, st.pieces, k, st.ok,
      st.damaged, st.rejected);
}

float receive_panel_height(bool details, bool header_known) {
  // 86 or 132 points, plus 24 before the header is known. Details with no header gives 156.
  return (details ? 132.0f : 86.0f) + (header_known ? 0.0f : 24.0f);
}

std::string review_details(const RecentItem& item, std::int64_t now) {
  // The file count is shown only for two or more files.
  const std::string files =
      item.file_count >= 2 ? fmt::format("{} files  ·  ", item.file_count) : std::string();
  return fmt::format("{}{}  ·  by {}{}  ·  {}", files, format_bytes(item.bytes),
                     mode_word(item.method), item.is_protected ? "  ·  protected" : "",
                     ago_at(static_cast<std::int64_t>(item.at), now));
}

Actions draw_receive(const QuillmereApp& app, Fields& f) {
  // A pending Wi-Fi offer comes first, above the picture.
  Actions out =
      draw_incoming_offer(app, f.pin_input, std::max(ImGui::GetContentRegionAvail().x, 1.0f));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 a = ImGui::GetCursorScreenPos();
  const ImVec2 size(std::max(ImGui::GetContentRegionAvail().x, 1.0f),
                    std::max(ImGui::GetContentRegionAvail().y, 1.0f));
  const ImVec2 b(a.x + size.x, a.y + size.y);
  dl->AddRectFilled(a, b, kNearBlack, 14);
  note_rect("receive-area", a, b);
  // Keeps the camera picture and reply code inside the area. The panel and chip are drawn after
  // the clip is popped.
  dl->PushClipRect(a, b, true);
  draw_camera(app, dl, a, size);
  draw_reply(app, dl, ImVec2(b.x - 12, a.y + 12), kReplyModuleReceive);
  dl->PopClipRect();
  draw_receive_panel(app, out, dl, a, b);
  // A phone or any browser sends through a page instead of codes.
  ImGui::SetCursorScreenPos(ImVec2(a.x + 12, a.y + 12));
  // Placed at the top-left of the area, opposite the reply code at the top-right.
  if (chip_btn("Receive from a phone or browser", false)) out.push_back(act::StartBrowserReceive{});
  note_rect("browser-receive", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  // Overlaid widgets moved the cursor, so it is reset and a Dummy reserves the whole area.
  ImGui::SetCursorScreenPos(a);
  ImGui::Dummy(size);
  return out;
}

Actions draw_review(const QuillmereApp& app) {
  // Without a shown item, nothing is drawn and no actions are returned.
  if (!app.review.shown) return {};
  Actions out;
  centered(kColumn, [&](float width) { out = draw_review_column(app, width); });
  // The sender reads that everything arrived: the reply stays a few seconds in the bottom
  // corner, clear of the buttons.
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // The foreground list draws over every window, at the work area's bottom-right corner, 12 points
  // in.
  draw_reply(app, ImGui::GetForegroundDrawList(),
             ImVec2(vp->WorkPos.x + vp->WorkSize.x - 12, vp->WorkPos.y + vp->WorkSize.y - 12),
             kReplyModuleReview, true);
  return out;
}

Actions draw_password(const QuillmereApp& app, Fields& f) {
  Actions out;
  // A narrow 420-point column centred on the screen; the same reply code is drawn below it.
  centered(420, [&](float width) { out = draw_password_column(app, f.unlock_password, width); });
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  draw_reply(app, ImGui::GetForegroundDrawList(),
             ImVec2(vp->WorkPos.x + vp->WorkSize.x - 12, vp->WorkPos.y + vp->WorkSize.y - 12),
             kReplyModuleReview, true);
  return out;
}

}  // namespace quillmere::desktop::ui
