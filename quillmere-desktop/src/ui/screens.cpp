/*
 * Draws the desktop window each frame with Dear ImGui from a read-only QuillmereApp and returns
 * what the user asked for as a list of Actions, rather than changing any state itself. draw either
 * gives the whole window to the codes screen or lays out a top bar (draw_chrome), an optional
 * status banner and a central area, whose content draw_content picks by app.screen. That content
 * is drawn here or by the browser, fast, receive, review, password and settings screens. Widget
 * results are gathered while drawing and turned into actions only afterwards. note_rect is called
 * with a name for each region that matters.
 */
#include "ui/screens.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <variant>

#include "app/preflight.hpp"
#include "quillmere/light_profile.hpp"
#include "quillmere/paper.hpp"
#include "quillmere/seal.hpp"
#include "quillmere/text.hpp"
#include "ui/browser_screens.hpp"
#include "ui/fast_screens.hpp"
#include "ui/format.hpp"
#include "ui/photo_card.hpp"
#include "ui/progress.hpp"
#include "ui/receive_screens.hpp"
#include "ui/send_format.hpp"
#include "ui/settings_screen.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace quillmere::desktop::ui {
namespace {

// Moves each action of `more` onto the end of `out`, keeping their order, so actions returned by a
// sub-screen join the frame's list.
void append(Actions& out, Actions more) {
  for (auto& a : more) out.push_back(std::move(a));
}

// The main window has no decoration, cannot move, keeps no saved settings, is never raised on
// focus and does not scroll with the wheel; scrolling regions are the child windows opened in
// draw_content.
constexpr ImGuiWindowFlags kPlain =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse;

// Fill and border colours of the status banner for one tone.
struct BannerLook {
  ImU32 fill, border;
};

// Neutral breaks out of the switch to the colours after it, and so does any value that matches no
// case.
BannerLook banner_look(Tone tone) {
  switch (tone) {
    case Tone::Error:
      return {rgb(0x3E181C), premul(108, 51, 51, 115)};
    case Tone::Busy:
      return {rgb(0x142034), premul(90, 110, 30, 115)};
    case Tone::Success:
      return {rgb(0x123022), premul(42, 101, 72, 115)};
    case Tone::Neutral:
      break;
  }
  return {rgb(0x3A2A10), premul(110, 83, 30, 115)};
}

// What the watch for the receiver's reply has seen, for the line beside its control.
std::string watch_line(const CodesReplies& r) {
  // Order matters: a camera failure is shown even while the watch is off, and an off watch gives
  // an empty line, which draw_watch_control then skips.
  if (r.camera_failed) return "No camera here.";
  if (!r.watch) return "";
  // Until a stepper exists and has heard at least one reply, only a waiting line is shown.
  if (!r.stepper || !r.stepper->last_reply()) return "Looking for the answer…";
  const LightReply& last = *r.stepper->last_reply();
  const auto& prof = r.stepper->profile();
  // For example, held_fraction 0.734 with a 2×2 profile at 10 frames a second while hearing gives
  // "Answer: 73% there · 2×2 codes, 10 frames a second".
  return fmt::format("{} {}% there · {}×{} codes, {} frames a second",
                     r.hearing ? "Answer:" : "No answer lately, keeping the rate:",
                     std::lround(last.held_fraction() * 100), prof.grid_w, prof.grid_h,
                     prof.unique_fps);
}

// The codes screen's "Watch for the other screen's answer": a checkbox on the bottom strip,
// vertically centred on `left`, and what the watch saw beside it.
void draw_watch_control(const QuillmereApp& app, Actions& out, ImDrawList* dl, ImVec2 left) {
  // The box's top goes half a frame height above left.y, so it is centred on the strip's middle
  // line.
  ImGui::SetCursorScreenPos(ImVec2(left.x, left.y - ImGui::GetFrameHeight() / 2));
  ImGui::PushFont(font(type::small));
  // The checkbox edits a local copy because app is const; a change reaches the settings only
  // through the SetWatchReplies action.
  bool on = app.settings.light_watch_replies;
  if (ImGui::Checkbox("Watch for the other screen's answer (uses this computer's camera)", &on))
    out.push_back(act::SetWatchReplies{on});
  note_rect("codes-watch", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  // The status text starts 12 points right of the checkbox and its label, measured while the small
  // font is still pushed.
  const float after = ImGui::GetItemRectMax().x + 12;
  ImGui::PopFont();
  const std::string line = watch_line(app.send.replies);
  if (!line.empty())
    text_at(dl, type::small, ImVec2(after, left.y), Anchor::LeftCenter, color::text_secondary,
            line);
}

// Paints the window white, centres the codes image in the area between the top controls and the
// bottom strip, and reports the module size it got. It also draws the Back or Done button, the
// progress lines, any status and the watch strip. The button's action is pushed last.
void draw_codes(const QuillmereApp& app, Actions& out) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 a = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  dl->AddRectFilled(a, ImVec2(a.x + size.x, a.y + size.y), IM_COL32_WHITE);

  // The codes, at a whole number of physical pixels per texel whenever the area allows.
  const float ppp = app.pixels_per_point;
  // The area keeps 8-point side margins, 72 points on top for the button and progress lines and 56
  // below for the strip. The max with 1 keeps fit_codes from getting zero or negative sizes in a
  // tiny window.
  const ImVec2 area_min(a.x + 8, a.y + 72);
  const ImVec2 area_size(std::max(size.x - 16, 1.0f), std::max(size.y - 72 - 56, 1.0f));
  // Without a texture the size comes from the CPU image, so the layout, the note and CodesDrawn
  // still happen; only the image itself is not drawn.
  const int tw = app.send.codes_texture ? app.send.codes_texture->width()
                                        : static_cast<int>(app.send.codes_image.width);
  const int th = app.send.codes_texture ? app.send.codes_texture->height()
                                        : static_cast<int>(app.send.codes_image.height);
  // An image of zero width or height skips the drawing, the note and CodesDrawn.
  if (tw > 0 && th > 0) {
    const CodesFit fit =
        fit_codes(static_cast<float>(tw), static_cast<float>(th), area_size.x, area_size.y, ppp);
    const ImVec2 p0(area_min.x + (area_size.x - fit.width) / 2,
                    area_min.y + (area_size.y - fit.height) / 2);
    const ImVec2 p1(p0.x + fit.width, p0.y + fit.height);
    // Whole physical pixels, so texel edges fall on pixel edges.
    const auto snap = [ppp](float v) { return std::round(v * ppp) / ppp; };
    const ImVec2 q0(snap(p0.x), snap(p0.y));
    const ImVec2 q1(q0.x + (p1.x - p0.x), q0.y + (p1.y - p0.y));
    if (app.send.codes_texture) {
      // Snapping can move the image up to half a physical pixel, so it is clipped to the area.
      dl->PushClipRect(area_min, ImVec2(area_min.x + area_size.x, area_min.y + area_size.y), true);
      dl->AddImage(tex_id(*app.send.codes_texture), q0, q1);
      dl->PopClipRect();
    }
    note_rect("codes-image", q0, q1);
    if (app.send.session) {
      const auto& prof = app.send.session->profile();
      // Physical pixels per module: the fitted width in pixels divided by grid_w codes, each taken
      // as 4·v+25 modules across. Width 600, ppp 2, grid_w 2 and v 5 give 1200/(2·45) ≈ 13.3.
      const float module_px =
          ppp * fit.width / (static_cast<float>(prof.grid_w) * (4.0f * prof.qr_version + 25.0f));
      out.push_back(act::CodesDrawn{module_px});
    }
  }

  // Back until the first pass is complete, then Done.
  const bool done = app.send.session && app.send.session->first_pass_done();
  ImGui::SetCursorScreenPos(ImVec2(a.x + 16, a.y + 12));
  ImGui::PushID("codes-back");
  // The invisible button covers the same 96×48 box that is painted by hand below. Its press is
  // only held here and acted on at the end.
  const bool pressed = clicked_last_item(ImGui::InvisibleButton("##back", ImVec2(96, 48)));
  ImGui::PopID();
  // The noted name follows the label, so the same box is "codes-back" during the first pass and
  // "codes-done" after it.
  note_rect(done ? "codes-done" : "codes-back", ImVec2(a.x + 16, a.y + 12),
            ImVec2(a.x + 112, a.y + 60));
  dl->AddRectFilled(ImVec2(a.x + 16, a.y + 12), ImVec2(a.x + 112, a.y + 60),
                    done ? color::accent : premul(0, 0, 0, 170), 12);
  text_at(dl, type::codes_button, ImVec2(a.x + 64, a.y + 36), Anchor::Center,
          done ? color::on_accent : color::text, done ? "Done" : "Back");

  if (app.send.session) {
    const auto& sess = *app.send.session;
    // While the first pass runs the line reads, for example, "First pass 40%, {eta} left".
    const std::string first =
        done ? std::string("Sending extra codes until the other device says done.")
             : fmt::format("First pass {}%, {} left", sess.percent(),
                           format_eta(sess.eta_left_secs()));
    const auto& prof = sess.profile();
    // Widened to unsigned before multiplying; a 2×3 grid gives "6 codes per frame", and a 1×1 grid
    // the singular "1 code".
    const unsigned codes = unsigned{prof.grid_w} * prof.grid_h;
    const std::string second =
        fmt::format("{} code{} per frame · v{} · {} KB/s on screen", codes, codes == 1 ? "" : "s",
                    prof.qr_version, std::lround(sess.kbps()));
    const float right = a.x + size.x - 16;
    // The two lines sit 9 points above and below y+36, the button's centre line.
    text_at(dl, type::small, ImVec2(right, a.y + 36 - 9), Anchor::RightCenter, color::on_accent,
            first);
    text_at(dl, type::small, ImVec2(right, a.y + 36 + 9), Anchor::RightCenter, color::on_accent,
            second);
  }

  // Any status is drawn in error colours whatever its tone. It goes from just right of the button
  // to the right edge and is painted after the progress lines, so it covers them.
  if (!app.status.empty()) {
    const ImVec2 p0(a.x + 124, a.y + 12), p1(a.x + size.x - 16, a.y + 52);
    dl->AddRectFilled(p0, p1, color::error_fill, 10);
    text_at(dl, type::body, ImVec2(p1.x - 24, (p0.y + p1.y) / 2), Anchor::RightCenter,
            color::error_text, app.status.text);
    note_rect("codes-status", p0, p1);
  }

  // The bottom strip is the same 56 points kept free below the codes area.
  dl->AddRectFilled(ImVec2(a.x, a.y + size.y - 56), ImVec2(a.x + size.x, a.y + size.y),
                    color::card);
  draw_watch_control(app, out, dl, ImVec2(a.x + 16, a.y + size.y - 28));
  text_at(dl, type::small, ImVec2(a.x + size.x - 16, a.y + size.y - 28), Anchor::RightCenter,
          color::text, "Point the other camera here. Fit all the codes in its view.");
  // Done finishes the codes screen; before the first pass is done the same button only goes back.
  if (pressed) {
    if (done)
      out.push_back(act::FinishCodes{});
    else
      out.push_back(act::GoBack{});
  }
}

// ---- send tiles and paste ----

void draw_send_tiles(Actions& out, float width) {
  // Lays out three tiles in a row and pushes one action per clicked tile once the whole block is
  // drawn.
  space(8);
  label("What do you want to send?", type::heading, color::text);
  label("Pick files, a folder, or paste text. Then choose codes or Wi-Fi.", type::subtitle,
        color::text_secondary);
  space(20);
  // Two 16-point gaps leave (width−32)/3 per tile: width 640 gives about 202.7. The 150 floor lets
  // narrow columns overflow rather than shrink the tiles.
  const float each = std::max((width - 32) / 3, 150.0f);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const bool files = send_tile(Icon::Files, "Files", "One or more files", each);
  ImGui::SetCursorScreenPos(ImVec2(start.x + each + 16, start.y));
  const bool folder = send_tile(Icon::Folder, "Folder", "A whole folder. Junk is skipped.", each);
  ImGui::SetCursorScreenPos(ImVec2(start.x + 2 * (each + 16), start.y));
  const bool paste = send_tile(Icon::Paste, "Paste", "Text, Markdown, or a link", each);
  space(12);
  label("Tip: drop files anywhere on this window.", type::small, color::text_secondary);
  if (files) out.push_back(act::PickFiles{});
  if (folder) out.push_back(act::PickFolder{});
  if (paste) out.push_back(act::PasteFromClipboard{});
}

// Draws the heading with a Continue button on the same row, then a multi-line field that fills the
// space left.
void draw_paste(Fields& f, Actions& out, float width) {
  space(4);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  label("Paste", type::heading, color::text);
  label("Links stay as text. Nothing is fetched.", type::subtitle, color::text_secondary);
  const float after_header = ImGui::GetCursorScreenPos().y;
  // The 200-point Continue button is placed at the right end of the heading row.
  ImGui::SetCursorScreenPos(ImVec2(start.x + width - 200, start.y));
  // Text made only of whitespace leaves Continue disabled.
  const bool enabled = !trim_ws(f.paste_text).empty();
  const bool go = primary_cta("Continue", "", enabled, 200);
  // Drawing continues below whichever is lower, the heading block or the button.
  ImGui::SetCursorScreenPos(ImVec2(start.x, std::max(after_header, ImGui::GetCursorScreenPos().y)));
  space(10);
  // The field takes what is left of the region less 12 points, but never less than 160, so short
  // windows scroll instead.
  const float height = std::max(ImGui::GetContentRegionAvail().y - 12, 160.0f);
  ImGui::PushFont(font(type::body));
  const ImVec2 field = ImGui::GetCursorScreenPos();
  ImGui::InputTextMultiline("##paste", &f.paste_text, ImVec2(width, height));
  // Checked after the field was edited, so the hint disappears on the same frame the first
  // character arrives.
  if (f.paste_text.empty())
    text_at(ImGui::GetWindowDrawList(), type::body, ImVec2(field.x + 10, field.y + 8),
            Anchor::TopLeft, color::text_disabled, "Paste or type here");
  ImGui::PopFont();
  note_rect("paste-field", field, ImVec2(field.x + width, field.y + height));
  if (go) out.push_back(act::ConfirmPaste{});
}

// ---- preflight ----

void draw_preview(const QuillmereApp& app, float width) {
  // Precondition: app.send.preflight is set. draw_content checks it before draw_preflight, the
  // only caller here.
  const PreflightInfo& info = *app.send.preflight;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  // Content goes on channel 1 first; the card is painted on channel 0 once its height is known,
  // and merging puts the card beneath the content.
  dl->ChannelsSplit(2);
  dl->ChannelsSetCurrent(1);
  const float inner = std::max(width - 32, 1.0f);
  ImGui::SetCursorScreenPos(ImVec2(start.x + 16, start.y + 16));
  ImGui::BeginGroup();
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + inner);
  // The thumbnail comes first, then the entry list, then the snippet; at most one of them is
  // shown.
  if (info.thumbnail) {
    const float iw = static_cast<float>(info.thumbnail->width);
    const float ih = static_cast<float>(info.thumbnail->height);
    // The thumbnail is never enlarged. A 1000×500 image with inner 400 gives min(0.4, 0.68, 1) =
    // 0.4, so it is drawn at 400×200.
    const float scale = std::min({inner / iw, 340.0f / ih, 1.0f});
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // Without a texture a Dummy of the same size keeps the space, so the layout stays where the
    // image will go.
    if (app.send.preview_texture)
      ImGui::Image(tex_id(*app.send.preview_texture), ImVec2(iw * scale, ih * scale));
    else
      ImGui::Dummy(ImVec2(iw * scale, ih * scale));
    note_rect("send-preview", p, ImVec2(p.x + iw * scale, p.y + ih * scale));
    space(8);
  } else if (!info.snippet && info.entries.size() >= 2) {
    for (const auto& [name, size] : info.entries) {
      const ImVec2 p = ImGui::GetCursorScreenPos();
      label(trunc(name, 48), type::body, color::text, false);
      text_at(ImGui::GetWindowDrawList(), type::small, ImVec2(p.x + inner, p.y + 9),
              Anchor::RightCenter, color::text_secondary, format_bytes(size));
    }
    // Entries beyond the listed ones are counted: 12 files with 10 listed gives "and 2 more".
    if (info.file_count > info.entries.size())
      label(fmt::format("and {} more", info.file_count - info.entries.size()), type::small,
            color::text_secondary);
    space(8);
  } else if (info.snippet) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::PushStyleColor(ImGuiCol_ChildBg, color::panel);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 12);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10, 10));
    // Measured at inner−20 so the text wraps inside the 10-point padding; the box hugs the text up
    // to 260 points, and longer text scrolls inside the child.
    const float text_h = font(type::body)
                             ->CalcTextSizeA(type::body, FLT_MAX, inner - 20, info.snippet->data(),
                                             info.snippet->data() + info.snippet->size())
                             .y;
    ImGui::BeginChild("snippet", ImVec2(inner, std::min(text_h + 20, 260.0f)), false,
                      ImGuiWindowFlags_AlwaysUseWindowPadding);
    label(*info.snippet, type::body, color::text);
    ImGui::EndChild();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
    note_rect("snippet", p, ImGui::GetItemRectMax());
    space(8);
  }
  label(info.title, type::tile_title, color::text);
  note_rect("preflight-title", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  label(stats_line(info), type::body, color::text_secondary);
  note_rect("preflight-stats", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  if (!info.left_out.empty()) {
    label("Left out: " + info.left_out, type::small, color::text_secondary);
    note_rect("preflight-left-out", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  }
  space(4);
  // While the selection is still being read, its progress replaces the fingerprint line.
  if (app.send.reading) {
    draw_reading(*app.send.reading, inner);  // a selection read from disk: no fingerprint yet
  } else {
    label("Fingerprint  " + short_hash(info.hash), type::small, color::text_secondary);
    note_rect("preflight-fingerprint", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  }
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  // The card ends 16 points below the content, matching the 16-point top inset.
  const float bottom = ImGui::GetItemRectMax().y + 16;
  dl->ChannelsSetCurrent(0);
  dl->AddRectFilled(start, ImVec2(start.x + width, bottom), color::card, 18);
  // The border is inset by half a point, so the 1-point line falls on pixel centres.
  dl->AddRect(ImVec2(start.x + 0.5f, start.y + 0.5f), ImVec2(start.x + width - 0.5f, bottom - 0.5f),
              color::border, 18, 0, 1.0f);
  dl->ChannelsMerge();
  // Everything was placed by hand, so one Dummy the size of the card gives the layout and the
  // caller's group their real extent.
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(width, bottom - start.y));
}

// Draws a small label with a help button 8 points to its right, raised 4 points to line up with
// the text. A click stores the topic in help_to, and a later click in the same frame overwrites
// it. PushID(topic) keeps each row's button distinct.
void help_row(std::string_view text, ImU32 colour, const char* topic,
              std::optional<std::string>& help_to) {
  const ImVec2 p = ImGui::GetCursorScreenPos();
  label(text, type::small, colour, false);
  const ImVec2 end = ImGui::GetItemRectMax();
  ImGui::SetCursorScreenPos(ImVec2(end.x + 8, p.y - 4));
  ImGui::PushID(topic);
  if (help_q()) help_to = topic;
  ImGui::PopID();
}

// Draws nothing without a preflight. It lays out the photo card, the speed choice, the password,
// the codes and paper buttons, the last saved page and the Wi-Fi and browser buttons. Every action
// is pushed after the drawing, and help last.
void draw_actions(const QuillmereApp& app, Fields& f, Actions& out, float width) {
  if (!app.send.preflight) return;
  const PreflightInfo& info = *app.send.preflight;
  std::optional<std::string> help_to;

  if (app.send.photo) {
    // Estimate for the photo card at the current speed and window size, for a given payload
    // length.
    const auto eta = [&](std::uint64_t len) {
      return light_eta(app.settings, app.settings.speed, app.window_width, app.window_height,
                       app.pixels_per_point, len);
    };
    const PhotoCardOutcome o = draw_photo_card(*app.send.photo, width, eta);
    space(10);
    // A PhotoChoice is pushed when the card reports a size, quality, use or keep choice, or when
    // its remember flag differs from the stored one.
    if (o.remember != app.send.photo->remember || o.size || o.quality || o.use || o.keep)
      out.push_back(act::PhotoChoice{o.size, o.quality, o.remember, o.use, o.keep});
    if (o.help) help_to = "photos";
  }

  // Header.
  {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    label("CODES ON THIS SCREEN", type::section_title, color::text_secondary, false);
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetItemRectMax().x + 8, p.y - 6));
    ImGui::PushID("speeds");
    if (help_q()) help_to = "speeds";
    ImGui::PopID();
  }

  // Speed.
  std::vector<SegmentOption> options;
  std::optional<std::size_t> selected;
  // Each speed gets its own time estimate for this payload. If settings.speed matches none of
  // them, selected stays empty and the custom-profile text is shown.
  for (std::size_t i = 0; i < kLightSpeeds.size(); ++i) {
    const std::string_view key = kLightSpeeds[i].key();
    const float secs = light_eta(app.settings, key, app.window_width, app.window_height,
                                 app.pixels_per_point, info.payload_len);
    options.push_back({std::string(kLightSpeeds[i].label()), short_eta(secs)});
    if (app.settings.speed == key) selected = i;
  }
  if (auto c = segmented_badge("speed", options, selected, width)) {
    out.push_back(act::SetSpeed{std::string(kLightSpeeds[*c].key())});
    // The local selection is updated so the description follows the click in this same frame.
    selected = *c;
  }
  label(selected ? kLightSpeeds[*selected].description(LightSpeed::Screen::Send)
                 : "Custom profile from Settings",
        type::small, color::text_secondary);
  space(6);

  // Password.
  // The choice as it stands after this frame's click; the action applies it after drawing.
  bool protect = app.send.protect;
  if (toggle_badge(protect, "Protect with a password",
                   "Only someone with the password can open it."))
    out.push_back(act::SetProtect{protect});
  // Turning the password off forgets it.
  const std::size_t chars = protect ? count_scalars(f.seal_password) : 0;
  if (protect) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float fw = std::max(width - 112, 160.0f);
    ImGui::PushFont(font(type::body));
    // The vertical padding makes the field 40 points tall: a body size of 16 gives 12 above and
    // below.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10, (40 - type::body) / 2));
    ImGui::SetNextItemWidth(fw);
    ImGuiInputTextFlags flags = app.send.show_seal_password ? 0 : ImGuiInputTextFlags_Password;
    ImGui::InputTextWithHint(
        "##seal-password",
        fmt::format("Password, at least {} characters", kMinPasswordChars).c_str(),
        &f.seal_password, flags);
    ImGui::PopStyleVar();
    ImGui::PopFont();
    note_rect("seal-password", p, ImVec2(p.x + fw, p.y + 40));
    ImGui::SetCursorScreenPos(ImVec2(p.x + fw + 8, p.y - 4));
    if (chip_btn(app.send.show_seal_password ? "Hide" : "Show", false))
      out.push_back(act::ToggleSealPasswordShown{});
    ImGui::SetCursorScreenPos(ImVec2(p.x, p.y + 48));
    // The warning appears only once typing has begun; an empty field shows none but still makes
    // password_ok false.
    if (chars >= 1 && chars < kMinPasswordChars)
      label(fmt::format("Use at least {} characters.", kMinPasswordChars), type::small,
            color::warning);
    help_row("The receiver needs this password. Tell them another way, never next to the codes.",
             color::text_secondary, "password", help_to);
  }
  // Without protection any password state is fine; with it, at least kMinPasswordChars scalars are
  // needed.
  const bool password_ok = !protect || chars >= kMinPasswordChars;
  const bool busy = app.send.sealing || app.send.paper_busy;
  // Protected content is sealed first, so the page must hold the seal overhead as well; a
  // paper_code_count of 0 means it does not fit on one page.
  const std::uint64_t print_len = info.payload_len + (protect ? kSealOverhead : 0);
  const std::uint32_t paper_codes = paper_code_count(print_len);

  // Methods.
  space(6);
  // The paper button takes 36% of the width, kept between 150 and 240 points, and the codes button
  // takes the rest less a 10-point gap: width 500 gives 180 and 310.
  const float paper_w = std::clamp(width * 0.36f, 150.0f, 240.0f);
  const ImVec2 row = ImGui::GetCursorScreenPos();
  const bool codes = primary_cta(app.send.sealing ? "Locking…" : "Show codes",
                                 "Other device points its camera here.",
                                 info.fits_codes && !busy && password_ok, width - paper_w - 10);
  ImGui::SetCursorScreenPos(ImVec2(row.x + width - paper_w, row.y));
  const bool paper =
      secondary_cta_badge(app.send.paper_busy ? "Making the page…" : "Print on paper",
                          paper_codes != 0 && !busy && password_ok, ImVec2(paper_w, 72));
  // Continues below the 72-point button row plus the normal item spacing.
  ImGui::SetCursorScreenPos(ImVec2(row.x, row.y + 72 + ImGui::GetStyle().ItemSpacing.y));
  if (!info.fits_codes)
    label("Too large for codes on this screen. Use this Wi-Fi, or raise the limit in Settings.",
          type::body, color::warning);
  if (paper_codes != 0) {
    label(fmt::format("Fits on one page: {} codes", paper_codes), type::small, color::text);
    help_row("Print at 100% size. Read it back once to check.", color::text_secondary, "paper",
             help_to);
  } else {
    help_row("Too big for one page (up to 9 KB). Text, keys and small files fit.",
             color::text_secondary, "paper", help_to);
  }
  bool open_page = false, show_page = false;
  // Shown only once a page has been saved; the Open and Show in folder chips sit to the right of
  // its name.
  if (app.send.last_paper_path) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    label(trunc(lossy_utf8(app.send.last_paper_path->filename().string()), 48), type::small,
          color::saved, false);
    note_rect("paper-file", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    float x = ImGui::GetItemRectMax().x + 10;
    // The chips are taller than the small label, so they start 14 points higher to line up with
    // it.
    ImGui::SetCursorScreenPos(ImVec2(x, p.y - 14));
    open_page = chip_btn("Open", false);
    x += chip_width("Open") + 8;
    ImGui::SetCursorScreenPos(ImVec2(x, p.y - 14));
    show_page = chip_btn("Show in folder", false);
  }

  // Wi-Fi.
  space(4);
  // The peer's name is used only when it is known and not empty; otherwise the button gives just
  // the estimate.
  const std::string wifi = app.wifi.peer && !app.wifi.peer->name.empty()
                               ? fmt::format("Send on this Wi-Fi to {}  ·  {}", app.wifi.peer->name,
                                             format_eta(info.wifi_secs))
                               : "Send on this Wi-Fi  ·  " + format_eta(info.wifi_secs);
  // Wi-Fi is disabled while the password is on and whenever Wi-Fi sending is off in Settings.
  const bool fast =
      secondary_cta_badge(wifi, !protect && app.settings.fast_enabled, ImVec2(width, 52));
  note_rect("wifi-send", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  if (protect)
    label("Wi-Fi is already encrypted with its PIN. Turn off the password to use Wi-Fi.",
          type::small, color::text_secondary);
  else if (app.settings.fast_enabled)
    label(
        "Wi-Fi: the other device opens Receive on the same network and enters the PIN. "
        "Encrypted end to end.",
        type::small, color::text_secondary);
  else
    label("Wi-Fi sending is off in Settings.", type::small, color::text_secondary);
  if (app.send.photo && app.send.photo->applied)
    label("Wi-Fi sends the original photo.", type::small, color::text_secondary);

  // A phone or any browser on the same Wi-Fi.
  space(4);
  // Enabled under the same two conditions as the Wi-Fi button above.
  const bool to_browser = secondary_cta_badge("Send to a phone or browser",
                                              !protect && app.settings.fast_enabled,
                                              ImVec2(width, 52));
  note_rect("browser-send", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  if (!protect && app.settings.fast_enabled)
    label("Shows a code the phone's camera opens: a page to download from, nothing to install.",
          type::small, color::text_secondary);

  // Act after drawing.
  if (codes) out.push_back(act::StartCodes{});
  if (paper) out.push_back(act::StartPaper{});
  if (fast) out.push_back(act::StartFastSend{});
  if (to_browser) out.push_back(act::StartBrowserSend{});
  // The saved path is checked again before building the action.
  if (open_page && app.send.last_paper_path)
    out.push_back(act::OpenPath{*app.send.last_paper_path});
  if (show_page && app.send.last_paper_path) out.push_back(act::Reveal{*app.send.last_paper_path});
  if (help_to) out.push_back(act::OpenHelp{*help_to});
}

void draw_preflight(const QuillmereApp& app, Fields& f, Actions& out, float width) {
  // From 820 points wide the preview and actions sit side by side: the preview gets 44% capped at
  // 440, and the actions get the rest less a 24-point gap, so 900 gives 396 and 480. Narrower, the
  // actions come first and the preview goes below.
  if (width >= 820) {
    const float left = std::min(width * 0.44f, 440.0f);
    const ImVec2 start = ImGui::GetCursorScreenPos();
    ImGui::BeginGroup();
    draw_preview(app, left);
    ImGui::EndGroup();
    const float left_bottom = ImGui::GetItemRectMax().y;
    ImGui::SetCursorScreenPos(ImVec2(start.x + left + 24, start.y));
    ImGui::BeginGroup();
    push_column_right(start.x + width);
    draw_actions(app, f, out, width - left - 24);
    pop_column_right();
    ImGui::EndGroup();
    const float right_bottom = ImGui::GetItemRectMax().y;
    // Drawing continues below the taller of the two columns.
    ImGui::SetCursorScreenPos(ImVec2(start.x, std::max(left_bottom, right_bottom)));
    ImGui::Dummy(ImVec2(width, 1));
  } else {
    draw_actions(app, f, out, width);
    space(16);
    draw_preview(app, width);
  }
}

// ---- recent ----

struct RowAction {
  // At most one row action per frame; a later click in the same frame overwrites an earlier one,
  // and it is acted on after the list is drawn.
  enum class Kind { None, Open, OpenFile, Reveal, CopyText, Resend } kind = Kind::None;
  std::size_t index = 0;
  std::filesystem::path path;
  std::string text;
};

// Draws a button whose right edge is at `right`, text width plus 24 wide and 36 tall, centred on
// `mid`. It moves `right` left by its width plus 8, so the next button lands to its left. The id
// serves as both the ImGui ID and the noted name.
bool row_button(ImDrawList* dl, std::string_view id, std::string_view text, float& right,
                float mid) {
  const float w = text_size(type::body, text).x + 24;
  const ImVec2 p0(right - w, mid - 18), p1(right, mid + 18);
  ImGui::SetCursorScreenPos(p0);
  ImGui::PushID(id.data(), id.data() + id.size());
  const bool pressed = ImGui::InvisibleButton("##b", ImVec2(w, 36));
  const bool hovered = ImGui::IsItemHovered();
  const bool clicked = clicked_last_item(pressed);
  ImGui::PopID();
  dl->AddRectFilled(p0, p1, hovered ? color::widget_active : color::hover, 10);
  text_at(dl, type::body, ImVec2((p0.x + p1.x) / 2, mid), Anchor::Center, color::text, text);
  note_rect(id, p0, p1);
  right -= w + 8;
  return clicked;
}

// The item's thumbnail as uploaded before drawing; null while it has none.
const Texture* recent_thumb(const QuillmereApp& app, const RecentItem& item) {
  // No entry and an empty entry both give null; the row then falls back to an icon.
  const auto it = app.history.thumbs.find(item.id);
  if (it == app.history.thumbs.end() || !it->second) return nullptr;
  return &*it->second;
}

// Draws the filter pills and one 76-point row per item that passes the filter, each with buttons
// that depend on what the item holds. Any click becomes a single action at the end.
void draw_recent(const QuillmereApp& app, Actions& out) {
  label("RECENT", type::section_title, color::text_secondary);
  space(8);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  std::uint8_t shown_filter = app.history.filter;
  {
    const char* names[] = {"All", "Received", "Sent"};
    const ImVec2 start = ImGui::GetCursorScreenPos();
    float x = start.x;
    // A click shows at once, in this frame; the action keeps it.
    std::uint8_t filter = app.history.filter;
    // The pills go left to right, each text width plus 24 wide with 8-point gaps.
    for (std::uint8_t i = 0; i < 3; ++i) {
      const float w = text_size(type::small, names[i]).x + 24;
      ImGui::SetCursorScreenPos(ImVec2(x, start.y));
      ImGui::PushID(names[i]);
      const bool pressed = ImGui::InvisibleButton("##pill", ImVec2(w, 30));
      const bool hovered = ImGui::IsItemHovered();
      const bool clicked = clicked_last_item(pressed);
      ImGui::PopID();
      const bool on = filter == i;
      dl->AddRectFilled(ImVec2(x, start.y), ImVec2(x + w, start.y + 30),
                        on ? color::accent : (hovered ? color::hover : color::card), 15);
      text_at(dl, type::small, ImVec2(x + w / 2, start.y + 15), Anchor::Center,
              on ? color::on_accent : color::text, names[i]);
      note_rect(std::string("filter-") + names[i], ImVec2(x, start.y), ImVec2(x + w, start.y + 30));
      if (clicked) {
        filter = i;
        out.push_back(act::SetFilter{i});
      }
      x += w + 8;
    }
    // The pills were placed by hand, so the cursor is moved below them and a Dummy gives the
    // layout an item to end on.
    ImGui::SetCursorScreenPos(ImVec2(start.x, start.y + 30));
    ImGui::Dummy(ImVec2(1, 1));
    shown_filter = filter;
  }
  space(6);

  RowAction action;
  bool any = false;
  for (std::size_t idx = 0; idx < app.history.items.size(); ++idx) {
    const RecentItem& item = app.history.items[idx];
    // Filter 1 keeps only received items, 2 keeps only sent ones, and 0 keeps everything.
    if ((shown_filter == 1 && item.sent) || (shown_filter == 2 && !item.sent)) continue;
    any = true;
    // Scopes the row's "##row" button to this item, so each row's button has its own ID.
    ImGui::PushID(item.id.c_str());
    const float width = avail_width();
    const ImVec2 r0 = ImGui::GetCursorScreenPos();
    const ImVec2 r1(r0.x + width, r0.y + 76);
    // Hover is tested on the raw rectangle, so the row stays highlighted while the pointer is over
    // its buttons.
    const bool hovered = ImGui::IsMouseHoveringRect(r0, r1);
    dl->AddRectFilled(r0, r1, hovered ? color::hover : color::card, 14);

    const ImVec2 pic(r0.x + 10, r0.y + 10);
    if (const Texture* t = recent_thumb(app, item)) {
      dl->AddImageRounded(tex_id(*t), pic, ImVec2(pic.x + 56, pic.y + 56), ImVec2(0, 0),
                          ImVec2(1, 1), IM_COL32_WHITE, 10);
    } else {
      // Without a thumbnail: text items get the paste icon, items with fewer than two files the
      // files icon, and others the folder icon.
      const Icon icon = item.holds_text()     ? Icon::Paste
                        : item.file_count < 2 ? Icon::Files
                                              : Icon::Folder;
      paint_icon(dl, ImVec2(pic.x + 6, pic.y + 6), icon);
    }
    // A lock badge sits on the thumbnail's bottom-right corner.
    if (item.is_protected) {
      const ImVec2 c(pic.x + 56 - 9, pic.y + 56 - 9);
      dl->AddCircleFilled(c, 11, color::panel, 24);
      dl->AddCircle(c, 11, color::accent, 24, 1.0f);
      paint_lock(dl, c.x, c.y - 6, 0.55f);
    }

    // The text keeps 80 points on the left for the picture and 330 on the right for the buttons,
    // never narrower than 80, and is clipped to that band.
    const float text_w = std::max(width - 330 - 80, 80.0f);
    dl->PushClipRect(ImVec2(r0.x + 80, r0.y), ImVec2(r0.x + 80 + text_w, r1.y), true);
    text_at(dl, 16, ImVec2(r0.x + 80, r0.y + 12), Anchor::TopLeft, color::text, item.title);
    const std::string details = recent_details(item);
    if (item.snippet) {
      // Newlines and carriage returns become spaces, so the snippet stays on one line.
      std::string one = *item.snippet;
      std::replace(one.begin(), one.end(), '\n', ' ');
      std::replace(one.begin(), one.end(), '\r', ' ');
      text_at(dl, type::small, ImVec2(r0.x + 80, r0.y + 34), Anchor::TopLeft,
              IM_COL32(0xF4, 0xF7, 0xFA, 204), trunc(one, 120));
      text_at(dl, type::section_title, ImVec2(r0.x + 80, r0.y + 52), Anchor::TopLeft,
              color::text_secondary, details);
    } else {
      text_at(dl, type::small, ImVec2(r0.x + 80, r0.y + 34), Anchor::TopLeft, color::text_secondary,
              trunc(details, 120));
    }
    dl->PopClipRect();

    // Buttons, right to left; the row's own click is sensed after them so they win.
    float right = r1.x - 10;
    const float mid = (r0.y + r1.y) / 2;
    const bool text_kind = item.holds_text();
    // Only non-text items are asked for a content path; an empty result leaves them with no
    // buttons.
    const auto content = text_kind ? std::nullopt : item.content_path();
    bool button = false;
    // Send again is placed first, so it is the rightmost button.
    if (text_kind || content) {
      if (row_button(dl, "Send again##" + item.id, "Send again", right, mid)) {
        action = {RowAction::Kind::Resend, idx, {}, {}};
        button = true;
      }
    }
    if (text_kind) {
      if (row_button(dl, "Copy##" + item.id, "Copy", right, mid)) {
        action = {RowAction::Kind::CopyText, idx, {}, item.text()};
        button = true;
      }
    } else if (content) {
      const std::filesystem::path& target = *content;
      if (row_button(dl, "Show in folder##" + item.id, "Show in folder", right, mid)) {
        action = {RowAction::Kind::Reveal, idx, target, {}};
        button = true;
      }
      if (row_button(dl, "Open##" + item.id, "Open", right, mid)) {
        action = {RowAction::Kind::OpenFile, idx, target, {}};
        button = true;
      }
    }
    // Submitted after the buttons, which therefore keep the pointer while it is over them.
    ImGui::SetCursorScreenPos(r0);
    const bool row_pressed = ImGui::InvisibleButton("##row", ImVec2(width, 76));
    // The row itself opens the item only if none of its buttons was clicked this frame.
    if (!button && clicked_last_item(row_pressed)) action = {RowAction::Kind::Open, idx, {}, {}};
    note_rect("recent-row-" + item.id, r0, r1);
    ImGui::PopID();
    // Rows are 76 points tall with a 2-point gap between them.
    ImGui::SetCursorScreenPos(ImVec2(r0.x, r1.y + 2));
    ImGui::Dummy(ImVec2(1, 0));
  }
  if (!any)
    label("Nothing yet. What you send and receive shows up here, with a preview.", type::body,
          color::text_secondary);

  switch (action.kind) {
    case RowAction::Kind::None:
      break;
    case RowAction::Kind::Open:
      out.push_back(act::OpenRecent{action.index});
      break;
    case RowAction::Kind::OpenFile:
      out.push_back(act::OpenPath{action.path});
      break;
    case RowAction::Kind::Reveal:
      out.push_back(act::Reveal{action.path});
      break;
    case RowAction::Kind::CopyText:
      out.push_back(act::CopyText{action.text});
      break;
    case RowAction::Kind::Resend:
      out.push_back(act::Resend{action.index});
      break;
  }
}

// Home and preflight get their own scrolling children; the other screens lay themselves out. Codes
// never gets here, because draw returns before the central area.
void draw_content(const QuillmereApp& app, Fields& f, Actions& out) {
  switch (app.screen) {
    case Screen::Home:
      ImGui::BeginChild("home-scroll", ImVec2(0, 0), false, ImGuiWindowFlags_NoBackground);
      centered(kColumn, [&](float w) { append(out, draw_home(app, w)); });
      ImGui::EndChild();
      break;
    case Screen::Send:
      centered(kColumn, [&](float w) { draw_send_tiles(out, w); });
      break;
    case Screen::Paste:
      centered(kColumn, [&](float w) { draw_paste(f, out, w); });
      break;
    case Screen::Preflight:
      // Shown until the preflight is ready, since draw_preview needs it.
      if (!app.send.preflight) {
        centered(kColumn, [](float) { label("Preparing…", type::strip, color::text_secondary); });
        break;
      }
      ImGui::BeginChild("preflight-scroll", ImVec2(0, 0), false, ImGuiWindowFlags_NoBackground);
      centered(kColumn, [&](float w) { draw_preflight(app, f, out, w); });
      ImGui::EndChild();
      break;
    case Screen::FastOffer:
      append(out, draw_fast_offer(app));
      break;
    case Screen::FastTransfer:
      append(out, draw_fast_transfer(app));
      break;
    case Screen::Receive:
      append(out, draw_receive(app, f));
      break;
    case Screen::Review:
      append(out, draw_review(app));
      break;
    case Screen::Password:
      append(out, draw_password(app, f));
      break;
    case Screen::Settings:
      append(out, draw_settings(app, f));
      break;
    case Screen::Help:
      // The topic scrolls into view in this frame only.
      draw_help(f.help_open, app.help.topic);
      if (app.help.topic) out.push_back(act::HelpShown{});
      break;
    case Screen::BrowserSend:
    case Screen::BrowserReceive:
      append(out, draw_browser(app));
      break;
    case Screen::Codes:
      break;
  }
}

}  // namespace

void heading(std::string_view title, std::string_view subtitle) {
  space(8);
  label(title, type::heading, color::text);
  if (!subtitle.empty()) label(subtitle, type::subtitle, color::text_secondary);
}

// The numeric id is widened through uintptr_t so it can become the pointer-typed ImTextureID.
ImTextureID tex_id(const Texture& t) {
  return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(t.id()));
}

// Lays out the bar: on the left a Back chip (not on Home) and the wordmark; on the right the
// Settings and Help chips and, left of Help, the device name.
Actions draw_chrome(const QuillmereApp& app) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float right = origin.x + ImGui::GetContentRegionAvail().x;
  const float mid = origin.y + 24;
  constexpr float kGap = 8;

  bool back = false, settings = false, help = false;
  float x = origin.x;
  if (app.screen != Screen::Home) {
    back = chip_btn("Back", false);
    x += chip_width("Back") + kGap;
  }
  // The wordmark: two colours, no space between the parts.
  const ImVec2 quill = text_size(type::wordmark, "Quill");
  text_at(dl, type::wordmark, ImVec2(x, mid), Anchor::LeftCenter, color::text, "Quill");
  text_at(dl, type::wordmark, ImVec2(x + quill.x, mid), Anchor::LeftCenter, color::accent, "mere");

  // The right-hand side is built from the right edge inward: Settings, a gap, Help, a gap, and the
  // name's right end.
  float rx = right - chip_width("Settings");
  ImGui::SetCursorScreenPos(ImVec2(rx, origin.y));
  settings = chip_btn("Settings", app.screen == Screen::Settings);
  rx -= kGap + chip_width("Help");
  ImGui::SetCursorScreenPos(ImVec2(rx, origin.y));
  help = chip_btn("Help", app.screen == Screen::Help);
  rx -= kGap;
  text_at(dl, type::body, ImVec2(rx, mid), Anchor::RightCenter, color::text_secondary,
          trunc(app.settings.device_name, 40));

  ImGui::SetCursorScreenPos(origin);
  // Everything was placed by hand, so a Dummy gives the child the full 48-point bar.
  ImGui::Dummy(ImVec2(right - origin.x, 48));

  // Act after drawing, so the bar is drawn from one consistent state.
  Actions out;
  if (back) out.push_back(act::GoBack{});
  if (settings) out.push_back(act::OpenSettings{});
  if (help) out.push_back(act::OpenHelp{});  // nothing when help is already open
  return out;
}

// The banner's height follows the wrapped text: text 40 points tall gives a 56-point banner, 8
// points above and below. The text wraps 28 points inside the width, 14 on each side.
void draw_banner(const QuillmereApp& app) {
  const BannerLook look = banner_look(app.status.tone);
  const std::string& text = app.status.text;
  const float width = avail_width();
  const ImVec2 a = ImGui::GetCursorScreenPos();
  ImFont* f = font(type::subtitle);
  const float wrap = std::max(width - 28, 1.0f);
  const ImVec2 ts =
      f->CalcTextSizeA(type::subtitle, FLT_MAX, wrap, text.data(), text.data() + text.size());
  const ImVec2 b(a.x + width, a.y + ts.y + 16);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(a, b, look.fill, 12);
  dl->AddRect(ImVec2(a.x + 0.5f, a.y + 0.5f), ImVec2(b.x - 0.5f, b.y - 0.5f), look.border, 12, 0,
              1.0f);
  dl->AddText(f, type::subtitle, ImVec2(a.x + 14, a.y + 8), color::text, text.data(),
              text.data() + text.size(), wrap);
  note_rect("banner", a, b);
  ImGui::Dummy(ImVec2(width, b.y - a.y));
}

Actions draw_home(const QuillmereApp& app, float width) {
  space(12);
  label("Move files between devices.", type::heading, color::text);
  label("Codes on a screen, or this Wi-Fi. Never the internet.", type::subtitle,
        color::text_secondary);
  space(18);
  bool send = false, receive = false;
  // Side by side, each action gets (width−16)/2; otherwise each gets the full width, one above the
  // other.
  if (home_actions_side_by_side(width)) {
    const float each = (width - 16) / 2;
    const ImVec2 start = ImGui::GetCursorScreenPos();
    send = home_action(Icon::Send, "Send", "Files, a folder, or text", true, each);
    ImGui::SetCursorScreenPos(ImVec2(start.x + each + 16, start.y));
    receive =
        home_action(Icon::Receive, "Receive", "Point the camera at the other screen", false, each);
  } else {
    send = home_action(Icon::Send, "Send", "Files, a folder, or text", true, width);
    receive =
        home_action(Icon::Receive, "Receive", "Point the camera at the other screen", false, width);
  }
  space(24);
  Actions out;
  // The recent list is drawn before the send and receive actions are pushed, so a row's action
  // comes before them in the list.
  draw_recent(app, out);
  if (send) out.push_back(act::OpenSend{});
  if (receive) out.push_back(act::OpenReceive{});
  return out;
}

Actions draw(const QuillmereApp& app, Fields fields) {
  Actions out;
  // The theme is applied on every frame, before the window covering the whole main viewport is
  // opened.
  apply_theme(ImGui::GetStyle());
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(vp->Size);
  ImGui::Begin("Quillmere", nullptr, kPlain);
  const ImVec2 origin = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  ImDrawList* dl = ImGui::GetWindowDrawList();

  // The codes screen gets the whole window with no padding, no bar and no banner, and returns
  // before any of them are drawn.
  if (app.screen == Screen::Codes) {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    draw_codes(app, out);
    ImGui::PopStyleVar();
    ImGui::End();
    return out;
  }

  // Top bar.
  constexpr float kBar = 48 + 24;
  dl->AddRectFilled(origin, ImVec2(origin.x + size.x, origin.y + kBar), color::panel);
  dl->AddLine(ImVec2(origin.x, origin.y + kBar - 0.5f),
              ImVec2(origin.x + size.x, origin.y + kBar - 0.5f), color::hover, 1.0f);
  ImGui::SetCursorScreenPos(ImVec2(origin.x + 20, origin.y + 12));
  ImGui::BeginChild("chrome", ImVec2(size.x - 40, 48), false,
                    ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
  append(out, draw_chrome(app));
  ImGui::EndChild();

  // Central area.
  const bool receive = app.screen == Screen::Receive;
  // The receive screen gets smaller margins and no banner here.
  const float mx = receive ? 16 : 24, my = receive ? 8 : 12;
  ImGui::SetCursorScreenPos(ImVec2(origin.x + mx, origin.y + kBar + my));
  ImGui::BeginChild("central", ImVec2(size.x - 2 * mx, size.y - kBar - 2 * my), false,
                    ImGuiWindowFlags_NoBackground);
  if (!receive && !app.status.empty()) {
    draw_banner(app);
    // Subtracts the item spacing already added after the banner, so the gap below it comes to 8
    // points.
    space(8 - ImGui::GetStyle().ItemSpacing.y);
  }
  draw_content(app, fields, out);
  ImGui::EndChild();
  ImGui::End();
  return out;
}

}  // namespace quillmere::desktop::ui
