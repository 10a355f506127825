/*
 * Draws the settings screen as a column of sections that edit the Settings in the frame's Fields
 * in place. Each section helper returns whether it changed a setting, and draw_settings ORs these
 * results together. Requests that are not edits (pick a folder, clear history, open help or a web
 * page) are pushed into the returned Actions instead. When anything changed, SettingsChanged goes
 * to the front of that list. Segmented controls, sliders and fields note their rectangles under
 * string ids through note_rect, so they can be found by name.
 */
#include "ui/settings_screen.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "photo/photo.hpp"
#include "quillmere/format.hpp"
#include "quillmere/light_profile.hpp"
#include "quillmere/locale.hpp"
#include "quillmere/text.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace quillmere::desktop::ui {
namespace {

constexpr float kColumn = 1040;
// The limit counts UTF-8 characters, not bytes, as limit_name applies it.
constexpr std::size_t kNameMax = 32;
constexpr std::string_view kVersion = "Quillmere 0.11.0";
constexpr std::string_view kTermsUrl = "https://korvash.com/quillmere/terms";
constexpr std::string_view kSupportUrl = "https://korvash.com/quillmere/support";
// The "Large means over" options, in KB. A stored value that is not in this list leaves no option
// selected until one is clicked.
constexpr std::array<std::uint32_t, 4> kThresholds = {300, 500, 1024, 3072};

// The renderer the window was set up with (see window/window.cpp).
constexpr std::string_view kRenderer = "opengl";

// The option whose value equals `value` exactly; none otherwise.
std::optional<std::size_t> index_of(std::span<const std::string_view> values,
                                    std::string_view value) {
  // A linear scan; with duplicate values the first match wins.
  for (std::size_t i = 0; i < values.size(); ++i)
    if (values[i] == value) return i;
  return std::nullopt;
}

std::vector<SegmentOption> plain_options(std::span<const std::string_view> labels) {
  std::vector<SegmentOption> out;
  // Each option gets a label and no secondary text.
  for (auto l : labels) out.push_back({std::string(l), {}});
  return out;
}

// A segmented control noted under its identifier as a whole, so its options can be found.
std::optional<std::size_t> segmented(std::string_view id, const std::vector<SegmentOption>& options,
                                     std::optional<std::size_t> selected, float width) {
  const auto clicked = segmented_badge(id, options, selected, width);
  // The last item's rectangle is the whole control, not one option.
  note_rect(id, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  return clicked;
}

// A segmented choice over a text setting: stores the clicked option's value.
bool text_choice(std::string_view id, std::span<const std::string_view> labels,
                 std::span<const std::string_view> values, std::string& setting, float width) {
  // A stored value that is not among `values` shows nothing selected. A click indexes `values` by
  // the label's position, so both spans must be in the same order, with `values` at least as long
  // as `labels`.
  const auto clicked = segmented(id, plain_options(labels), index_of(values, setting), width);
  if (!clicked) return false;
  setting = std::string(values[*clicked]);
  return true;
}

void heading_label(std::string_view text) {
  label(text, type::subtitle, color::text);
}
void hint(std::string_view text) {
  label(text, type::small, color::text_secondary);
}

// Keeps a std::string as the text field's buffer.
int resize_string(ImGuiInputTextCallbackData* data) {
  // Resizing can reallocate the string, so the new data pointer is handed back to the toolkit.
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    auto* s = static_cast<std::string*>(data->UserData);
    s->resize(static_cast<std::size_t>(data->BufTextLen));
    data->Buf = s->data();
  }
  return 0;
}

// Cuts the name field back to its longest allowed length, in characters.
int limit_name(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) return resize_string(data);
  if (data->EventFlag != ImGuiInputTextFlags_CallbackEdit) return 0;
  std::size_t chars = 0;
  for (int i = 0; i < data->BufTextLen; ++i) {
    const auto c = static_cast<unsigned char>(data->Buf[i]);
    // Continuation bytes (10xxxxxx) are skipped, so each character counts once by its lead byte.
    if ((c & 0xC0) == 0x80) continue;
    if (++chars > kNameMax) {
      // Example: when the 33rd lead byte sits at index i, everything from i onward is deleted,
      // leaving 32 characters.
      data->DeleteChars(i, data->BufTextLen - i);
      break;
    }
  }
  return 0;
}

bool input_string(const char* id, std::string& text, ImGuiInputTextFlags flags,
                  ImGuiInputTextCallback cb, ImVec2 size = ImVec2(0, 0), bool multiline = false) {
  // The resize flag is always added, so `cb` must handle the resize event; both callbacks passed
  // in this file do.
  flags |= ImGuiInputTextFlags_CallbackResize;
  // The buffer needs room for the terminator the toolkit writes.
  text.reserve(text.size() + 1);
  const bool changed =
      multiline
          ? ImGui::InputTextMultiline(id, text.data(), text.capacity() + 1, size, flags, cb, &text)
          : ImGui::InputText(id, text.data(), text.capacity() + 1, flags, cb, &text);
  // The toolkit writes through the raw buffer, so the string's length is reset to the terminator
  // it wrote.
  text.resize(std::strlen(text.c_str()));
  return changed;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  // Lines are joined with '\n' and no trailing break; an empty list gives an empty string.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

bool sending(Settings& s, float w) {
  bool changed = false;
  heading_label("Default speed for codes");
  space(4);
  // The four speeds, then the custom profile.
  std::array<std::string_view, kLightSpeeds.size() + 1> labels, values;
  for (std::size_t i = 0; i < kLightSpeeds.size(); ++i) {
    labels[i] = kLightSpeeds[i].label();
    values[i] = kLightSpeeds[i].key();
  }
  labels.back() = "Custom";
  values.back() = "custom";
  changed |= text_choice("def-speed", labels, values, s.speed, w);
  space(2);
  // A custom profile shows the sliders, a known key shows its description, and an unknown key
  // shows an empty hint.
  if (s.speed == "custom") {
    // Four sliders in a row, wrapping onto the next line when the card is narrow.
    constexpr float kSlider = 150, kGap = 24;
    const float row_left = ImGui::GetCursorScreenPos().x;
    ImGui::PushFont(font(type::subtitle));
    // A darker grab keeps the value readable where the grab covers it (1..2 ranges).
    ImGui::PushStyleColor(ImGuiCol_SliderGrab, rgb(0x5C7A16));
    ImGui::PushStyleColor(ImGuiCol_SliderGrabActive, rgb(0x7A9E1E));
    const auto slider = [&](const char* id, const char* text, ImGuiDataType type, void* v,
                            const void* lo, const void* hi, bool first) {
      // The slider plus its label, so the wrap test covers the whole item.
      const float item = kSlider + ImGui::GetStyle().ItemInnerSpacing.x + text_size(15, text).x;
      // The first slider always starts the row. A later one joins the row only if its right edge
      // stays within w of row_left; otherwise it wraps.
      if (!first && ImGui::GetItemRectMax().x + kGap + item <= row_left + w)
        ImGui::SameLine(0, kGap);
      ImGui::SetNextItemWidth(kSlider);
      // Writes straight into the Settings field within the bounds passed in: version 8–20, grid
      // 1–2, rate 4–30.
      const bool moved = ImGui::SliderScalar(text, type, v, lo, hi, "%u");
      // The frame alone, without the label beside it.
      const ImVec2 min = ImGui::GetItemRectMin();
      note_rect(id, min, ImVec2(min.x + kSlider, ImGui::GetItemRectMax().y));
      return moved;
    };
    const std::uint8_t v_lo = 8, v_hi = 20, g_lo = 1, g_hi = 2;
    const std::uint16_t f_lo = 4, f_hi = 30;
    changed |=
        slider("qr-version", "QR version", ImGuiDataType_U8, &s.qr_version, &v_lo, &v_hi, true);
    changed |= slider("grid-w", "wide", ImGuiDataType_U8, &s.grid_w, &g_lo, &g_hi, false);
    changed |= slider("grid-h", "tall", ImGuiDataType_U8, &s.grid_h, &g_lo, &g_hi, false);
    changed |=
        slider("codes-per-s", "codes/s", ImGuiDataType_U16, &s.unique_fps, &f_lo, &f_hi, false);
    // Matches the two colours and the one font pushed above.
    ImGui::PopStyleColor(2);
    ImGui::PopFont();
  } else if (const auto speed = LightSpeed::from_key(s.speed)) {
    hint(speed->description(LightSpeed::Screen::Settings));
  } else {
    hint("");
  }
  space(6);
  changed |= toggle_badge(s.light_raised_cap, "Allow larger transfers by codes",
                          "Up to 128 MB. Slow; Wi-Fi is better for big files.");
  return changed;
}

bool paper(Settings& s, float w) {
  heading_label("Paper size");
  space(4);
  // Labels and values are index-aligned, as text_choice requires.
  static constexpr std::string_view labels[] = {"Auto", "A4", "Letter"};
  static constexpr std::string_view values[] = {"auto", "a4", "letter"};
  const bool changed = text_choice("paper-size", labels, values, s.paper_size, w);
  space(2);
  // Names what Auto picks for the current region.
  hint(paper_hint(quillmere::region()));
  hint("Pages are saved in your Downloads folder.");
  return changed;
}

bool photos(Settings& s, float w) {
  bool changed = false;
  heading_label("Large photos");
  space(4);
  static constexpr std::string_view mode_labels[] = {"Ask each time", "Always make smaller",
                                                     "Always send original"};
  static constexpr std::string_view mode_values[] = {"ask", "smaller", "original"};
  changed |= text_choice("ph-mode", mode_labels, mode_values, s.large_photos, w);

  space(8);
  heading_label("Default size");
  space(4);
  std::vector<SegmentOption> sizes;
  for (const auto& c : photo::kSizes)
    sizes.push_back({std::string(c.label), c.longest ? fmt::format("{} px", *c.longest) : ""});
  // The stored index is clamped only for display; a click stores the clicked option's own index.
  if (auto i = segmented("ph-def-size", sizes, photo::clamp_size(s.photo_size), w)) {
    s.photo_size = static_cast<std::uint8_t>(*i);
    changed = true;
  }

  space(8);
  heading_label("Default quality");
  space(4);
  std::vector<SegmentOption> qualities;
  for (const auto& q : photo::kQualities) qualities.push_back({std::string(q.label), {}});
  if (auto i = segmented("ph-def-q", qualities, photo::clamp_quality(s.photo_quality), w)) {
    s.photo_quality = static_cast<std::uint8_t>(*i);
    changed = true;
  }

  space(8);
  heading_label("Large means over");
  space(4);
  std::vector<SegmentOption> kb;
  std::optional<std::size_t> selected;
  for (std::size_t i = 0; i < kThresholds.size(); ++i) {
    kb.push_back({threshold_label(kThresholds[i]), {}});
    // Only an exact KB match marks an option selected.
    if (kThresholds[i] == s.large_photo_kb) selected = i;
  }
  if (auto i = segmented("ph-kb", kb, selected, w)) {
    s.large_photo_kb = kThresholds[*i];
    changed = true;
  }
  space(2);
  hint("Making a photo smaller also removes its location and camera details.");
  return changed;
}

bool folders(Settings& s, float w) {
  hint("Always left out: .git, node_modules, Thumbs.db, .DS_Store and ._ files");
  space(2);
  label(
      "Also leave out (one per line): a name such as *.log, or a path in the folder such as "
      "build/ or docs/**/*.tmp",
      type::body, color::text);
  space(4);
  // While the field is being edited it keeps the text as typed (a trailing line break while the
  // next name is typed); otherwise it shows the stored list.
  static std::string text;
  static bool editing = false;
  // `text` and `editing` are static, shared by every call, and persist between frames.
  if (!editing) text = join_lines(s.extra_excludes);
  ImGui::PushFont(font(type::body));
  const bool edited =
      input_string("##excludes", text, 0, resize_string, ImVec2(w, 72), /*multiline=*/true);
  ImGui::PopFont();
  note_rect("excludes", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  // Read after the field is drawn, so the next frame knows whether to reload the stored list.
  editing = ImGui::IsItemActive();
  if (!edited) return false;
  auto parsed = parse_excludes(text);
  // An edit that parses to the same list, such as an added blank line or spaces, reports no
  // change.
  if (parsed == s.extra_excludes) return false;
  s.extra_excludes = std::move(parsed);
  return true;
}

bool this_computer(Settings& s) {
  bool changed = false;
  // The label sits on the field's vertical centre.
  const ImVec2 row = ImGui::GetCursorScreenPos();
  ImGui::PushFont(font(type::subtitle));
  // Measured in the subtitle font the field uses, so the label centres on the field's actual
  // height.
  const float field_h = ImGui::GetFrameHeight();
  ImGui::PopFont();
  const float label_w = text_size(type::body, "Name").x;
  text_at(ImGui::GetWindowDrawList(), type::body, ImVec2(row.x, row.y + field_h / 2),
          Anchor::LeftCenter, color::text, "Name");
  ImGui::SetCursorScreenPos(ImVec2(row.x + label_w + 14, row.y));
  ImGui::PushFont(font(type::subtitle));
  ImGui::SetNextItemWidth(260);
  // The return value is ignored; whether the name changed is decided by the deactivation check
  // below.
  input_string("##device-name", s.device_name, ImGuiInputTextFlags_CallbackEdit, limit_name);
  ImGui::PopFont();
  note_rect("device-name", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  // The name is edited in place and kept when the field is left with something in it.
  if (ImGui::IsItemDeactivated() && !trim_ws(s.device_name).empty()) changed = true;
  space(4);
  hint(fmt::format("Display  \u00b7  {}", kRenderer));
  return changed;
}

// Where Wi-Fi arrivals too large for the history go: the folder, and a chip to pick another.
void save_folder(const Settings& s, Actions& out) {
  heading_label("Save received files to");
  label(lossy_utf8(save_received_dir(s).string()), type::body, color::text);
  note_rect("settings-save-folder", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  hint("Wi-Fi arrivals over 400 MB go straight here instead of into Recent, and so does what a "
       "phone or browser sends.");
  space(6);
  // The action only asks for a folder; nothing is picked in this frame.
  if (chip_btn("Change…", false)) out.push_back(act::PickSaveFolder{});
  space(8);
}

void recent_section(const QuillmereApp& app, Actions& out) {
  hint(fmt::format(
      "{} transfers kept on this computer only, with copies of their files (up to 40, 400 MB).",
      app.history.items.size()));
  space(6);
  if (chip_btn("Clear recent and kept copies", false)) out.push_back(act::ClearHistory{});
}

void about(Actions& out) {
  label(kVersion, type::codes_button, color::text);
  space(6);
  const ImVec2 row = ImGui::GetCursorScreenPos();
  // "Help" is noted under its own name so it does not shadow the top bar's chip.
  const auto bar_help = widget_rect("Help");
  ImGui::PushID("about");
  const bool help = chip_btn("Help", false);
  ImGui::PopID();
  note_rect("about-help", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  // Puts the top bar's rectangle (x, y as min, z, w as max) back under "Help", so this chip does
  // not replace it there.
  if (bar_help)
    note_rect("Help", ImVec2(bar_help->x, bar_help->y), ImVec2(bar_help->z, bar_help->w));
  // The three chips are placed by hand on one row, each 8 points after the width of the ones
  // before it.
  ImGui::SetCursorScreenPos(ImVec2(row.x + chip_width("Help") + 8, row.y));
  const bool terms = chip_btn("Terms", false);
  ImGui::SetCursorScreenPos(ImVec2(row.x + chip_width("Help") + chip_width("Terms") + 16, row.y));
  const bool support = chip_btn("Support", false);
  space(4);
  label(
      "Quillmere moves what you send directly between your devices. Nothing is uploaded, and the "
      "makers never see your files, text or passwords. Provided as is, without warranty.",
      11, color::text_secondary);
  // Actions are pushed after all drawing, in the order help, terms, support.
  if (help) out.push_back(act::OpenHelp{});
  if (terms) out.push_back(act::OpenWeb{std::string(kTermsUrl)});
  if (support) out.push_back(act::OpenWeb{std::string(kSupportUrl)});
}

}  // namespace

std::vector<std::string> parse_excludes(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Using `<=` handles a final line with no break. An empty text gives one empty line, which is
  // dropped. Example: "a\r\n\n b " yields "a" and "b".
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string trimmed{trim_ws(line)};
    if (!trimmed.empty()) out.push_back(trimmed);
    start = end + 1;
  }
  return out;
}

std::string paper_hint(const std::optional<std::string>& region) {
  return fmt::format(
      "Auto uses Letter in the US, Canada, Mexico and the Philippines, and A4 elsewhere. Here: "
      "{}.",
      quillmere::use_letter("auto", region) ? "Letter" : "A4");
}

std::string threshold_label(std::uint32_t kb) {
  // Widened before multiplying, so large KB values do not wrap in 32 bits.
  std::string s = quillmere::format_bytes(static_cast<std::uint64_t>(kb) * 1024);
  // Every ".0" is erased, so a label such as "3.0 MB" becomes "3 MB".
  for (std::size_t at; (at = s.find(".0")) != std::string::npos;) s.erase(at, 2);
  return s;
}

Actions draw_settings(const QuillmereApp& app, Fields& f) {
  bool changed = false;
  Actions out;
  // A child region, so the settings scroll on their own.
  ImGui::BeginChild("settings-scroll", ImVec2(0, 0), false, ImGuiWindowFlags_NoBackground);
  centered(kColumn, [&](float) {
    label("Settings", type::heading, color::text);
    label("Changes save as you make them.", type::small, color::text_secondary);
    Settings& s = f.settings;
    // Sections draw top to bottom in this order, and each lambda receives the content width.
    section("Sending", [&](float w) { changed |= sending(s, w); });
    section("Paper", [&](float w) { changed |= paper(s, w); });
    section("Photos", [&](float w) { changed |= photos(s, w); });
    section("Wi-Fi", [&](float) {
      changed |= toggle_badge(s.fast_enabled, "Wi-Fi transfers",
                              "Find nearby devices on the same network. Encrypted with the PIN.");
    });
    section("Receiving", [&](float) {
      changed |= toggle_badge(s.show_details, "Show decoder details",
                              "Camera and decode rates, pieces and damaged codes.");
      // Replies to codes.
      changed |= toggle_badge(s.light_show_reply, "Answer the sender on this screen",
                              "A small code in the corner tells the sending computer how "
                              "reading goes, so it can speed up and stop by itself.");
      changed |= toggle_badge(s.light_watch_replies, "Watch for the other screen's answer",
                              "While showing codes, read the receiver's answer with this "
                              "computer's camera.");
      space(8);
      // The save-folder row sits under Receiving and pushes its request into the same `out`.
      save_folder(s, out);
    });
    section("Folders", [&](float w) { changed |= folders(s, w); });
    section("This computer", [&](float) { changed |= this_computer(s); });
    section("Recent", [&](float) { recent_section(app, out); });
    section("About", [&](float) { about(out); });
    space(20);
  });
  ImGui::EndChild();
  // A changed setting is written at the end of the frame, before the other actions run.
  if (changed) out.insert(out.begin(), act::SettingsChanged{});
  return out;
}

}  // namespace quillmere::desktop::ui
