/*
 * Draws the large-photo card in one of two layouts: a question with size and quality choices, a
 * remember box and two buttons, or, once a smaller copy is applied, a short note about what is
 * sent. Both layouts only fill a PhotoCardOutcome; nothing in the state is changed here. The card
 * background depends on the content's height, so the content is drawn first into a second
 * draw-list channel, the rounded background and border go into the first channel, and the two are
 * merged so the background ends up underneath. A Dummy then reserves the card's full size in the
 * layout.
 */
#include "ui/photo_card.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include "ui/format.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace quillmere::desktop::ui {
namespace {

constexpr float kPadX = 16, kPadY = 12;

// `w` is the inner width inside the card's padding. `eta` is called with the original and shrunk
// byte counts to turn them into sending times.
void question(const photo::PhotoState& st, float w, const std::function<float(std::uint64_t)>& eta,
              PhotoCardOutcome& out) {
  const ImVec2 top = ImGui::GetCursorScreenPos();
  label("Make this photo smaller?", 17, color::text, false);
  // The help button sits 26 points in from the right edge, on the title line. The cursor then goes
  // back to the left, 26 points below the top.
  ImGui::SetCursorScreenPos(ImVec2(top.x + w - 26, top.y - 2));
  out.help = help_q();
  ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + 26));
  // The file name is cut to 40 scalars with an ellipsis, so a long name cannot push the size off
  // the line.
  label(fmt::format("{} is {}. A smaller copy sends much faster.", trunc(st.name, 40),
                    format_bytes(st.original_len)),
        type::small, color::text_secondary);
  space(6);
  std::vector<SegmentOption> sizes;
  for (const auto& c : photo::kSizes)
    sizes.push_back(
        {std::string(c.label), c.longest ? fmt::format("{} px", *c.longest) : "same pixels"});
  // The stored index is clamped before display. A pick is reported only when it differs from the
  // stored size, so clicking the current choice reports nothing.
  const auto size = segmented_badge("ph-size", sizes, photo::clamp_size(st.size), w);
  note_rect("ph-size", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  if (size && *size != st.size) out.size = static_cast<std::uint8_t>(*size);
  space(6);
  std::vector<SegmentOption> qualities;
  for (const auto& q : photo::kQualities) qualities.push_back({std::string(q.label), {}});
  const auto quality = segmented_badge("ph-q", qualities, photo::clamp_quality(st.quality), w);
  note_rect("ph-q", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  if (quality && *quality != st.quality) out.quality = static_cast<std::uint8_t>(*quality);
  space(6);
  // Stays empty when nothing is running, there is no error and there is no shrunk copy, so an
  // empty label is drawn.
  std::string line;
  if (st.running) {
    line = "Making a smaller copy…";
  } else if (st.error) {
    line = fmt::format("Could not make it smaller: {}", *st.error);
  } else if (st.shrunk) {
    // For example, "4.2 MB to 610 KB. About 3 min to 25 s at this speed.", with both times from
    // the same eta function.
    line = fmt::format("{} to {}. About {} to {} at this speed.", format_bytes(st.original_len),
                       format_bytes(st.shrunk->jpeg_len), eta_words(eta(st.original_len)),
                       eta_words(eta(st.shrunk->jpeg_len)));
  }
  label(line, type::body, color::text);
  space(4);
  ImGui::PushFont(font(type::body));
  // A compact box: the theme's frame padding is sized for text fields.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(5, 5));
  // A local copy because the state is const. out.remember is set from it every frame, whether or
  // not the box was clicked.
  bool remember = st.remember;
  ImGui::Checkbox("Remember my choice", &remember);
  note_rect("ph-remember", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  ImGui::PopStyleVar();
  ImGui::PopFont();
  out.remember = remember;
  space(6);
  const ImVec2 row = ImGui::GetCursorScreenPos();
  // Two equal buttons with a 10-point gap between them.
  const float half = (w - 10) / 2;
  // Disabled until a shrunk copy exists.
  out.use = primary_cta("Use smaller", "", st.shrunk.has_value(), half);
  ImGui::SetCursorScreenPos(ImVec2(row.x + half + 10, row.y + 2));
  // Drawn 2 points lower and 52 points high, which lines it up with the primary button beside it.
  out.keep = secondary_cta_badge("Keep original", true, ImVec2(half, 52));
}

// `codes_send_smaller` only controls the note saying that Wi-Fi still sends the original.
void in_use(const photo::PhotoState& st, float w, bool codes_send_smaller, PhotoCardOutcome& out) {
  const ImVec2 top = ImGui::GetCursorScreenPos();
  label(fmt::format("Sending a smaller copy: {} to {}.", format_bytes(st.original_len),
                    format_bytes(st.applied_len)),
        type::body, color::text, false);
  ImGui::SetCursorScreenPos(ImVec2(top.x + w - 26, top.y - 4));
  out.help = help_q();
  ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + 24));
  if (codes_send_smaller)
    label("Codes and paper send the smaller copy. Wi-Fi sends the original.", type::small,
          color::text_secondary);
  space(6);
  out.keep = chip_btn("Send the original", false);
  // Echoes the stored value, since this layout has no checkbox.
  out.remember = st.remember;
}

}  // namespace

PhotoCardOutcome draw_photo_card(const photo::PhotoState& state, float width,
                                 const std::function<float(std::uint64_t)>& eta,
                                 bool codes_send_smaller) {
  PhotoCardOutcome out;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  // The floor of 1 keeps wrap and widget widths positive when the card is narrower than its
  // padding.
  const float inner = std::max(width - 2 * kPadX, 1.0f);
  // Content goes to channel 1 now. Channel 0 is filled later, once the height is known, and
  // ChannelsMerge then draws it first.
  dl->ChannelsSplit(2);
  dl->ChannelsSetCurrent(1);
  ImGui::SetCursorScreenPos(ImVec2(start.x + kPadX, start.y + kPadY));
  ImGui::PushID("photo-card");
  ImGui::BeginGroup();
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + inner);
  if (state.applied)
    in_use(state, inner, codes_send_smaller, out);
  else
    question(state, inner, eta, out);
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  ImGui::PopID();
  // EndGroup makes the group the last item, so its rect gives the content's bottom edge, plus
  // padding below.
  const float bottom = ImGui::GetItemRectMax().y + kPadY;
  dl->ChannelsSetCurrent(0);
  const ImVec2 end(start.x + width, bottom);
  dl->AddRectFilled(start, end, color::card, 14);
  // Inset by half a point so the 1-point border falls on pixel centres inside the filled area.
  dl->AddRect(ImVec2(start.x + 0.5f, start.y + 0.5f), ImVec2(end.x - 0.5f, end.y - 0.5f),
              premul(100, 123, 33, 128), 14, 0, 1.0f);
  dl->ChannelsMerge();
  note_rect("photo-card", start, end);
  // The cursor returns to the card's top-left, and a Dummy of the full size advances the layout
  // past the card, including the padding that was drawn without widgets.
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(width, bottom - start.y));
  return out;
}

}  // namespace quillmere::desktop::ui
