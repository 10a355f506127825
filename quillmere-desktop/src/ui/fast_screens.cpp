/*
 * Draws the Wi-Fi transfer screens. The sending side shows the PIN, an optional ticket code, then
 * either file-reading progress or transfer progress, and a switch to codes that is enabled only
 * when the preflight says the content fits. The receiving side shows the sender's name and then,
 * in priority order, unpacking, waiting for the sender to read its files, transfer progress, or
 * connecting. draw_fast_transfer picks the side by whether this app holds content to send.
 * draw_incoming_offer lays out a fixed-height box by absolute cursor positions and then restores
 * normal layout below it.
 */
#include "ui/fast_screens.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>

#include "ui/format.hpp"
#include "ui/progress.hpp"
#include "ui/screens.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace quillmere::desktop::ui {
namespace {

constexpr float kPinSize = 56;
constexpr float kTicketSide = 180;
// The byte progress of a transfer: the bar, then "{} / {}".
void transfer_bar(std::uint64_t done, std::uint64_t total, float width) {
  progress_bar("fast-progress", done, total, width);
  space(6);
  label(fmt::format("{} / {}", format_bytes(done), format_bytes(total)), type::body,
        color::text_secondary);
}

// The sending side: PIN, ticket, progress once a receiver is served, and the way back to codes.
void draw_offer_content(const QuillmereApp& app, float width, bool& codes) {
  heading("Send on this Wi-Fi",
          "On the other device: Receive, then enter this PIN or scan the ticket.");
  space(20);
  const ImVec2 pin_at = ImGui::GetCursorScreenPos();
  // The PIN is drawn at 56 points, which is one of the sizes the font atlas is rasterised at.
  label(app.wifi.pin, kPinSize, color::accent, false);
  // The rectangle spans from the cursor before the label to the label's lower corner.
  note_rect("fast-pin", pin_at, ImGui::GetItemRectMax());
  if (app.wifi.ticket_texture) {
    space(16);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::Image(tex_id(*app.wifi.ticket_texture), ImVec2(kTicketSide, kTicketSide));
    note_rect("ticket", p, ImVec2(p.x + kTicketSide, p.y + kTicketSide));
    label("Ticket (not the file)", type::small, color::text_secondary);
  }
  if (app.send.reading) {
    // The offer goes out once the files are read; a receiver meanwhile hears that it waits.
    space(16);
    draw_reading(*app.send.reading, width);
  } else if (app.wifi.progress &&
             (app.screen == Screen::FastTransfer || app.wifi.progress->first > 0)) {
    space(16);
    transfer_bar(app.wifi.progress->first, app.wifi.progress->second, width);
  }
  space(20);
  // Without a preflight result the switch to codes stays disabled.
  const bool can_codes = app.send.preflight && app.send.preflight->fits_codes;
  codes = secondary_cta_badge("Show codes on this screen instead", can_codes, ImVec2(360, 52));
  note_rect("fast-codes", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

// The receiving side: who sends and how far it got.
void draw_fetch_content(const QuillmereApp& app, float width) {
  // A peer with an empty name gets the same generic sentence as no peer at all.
  const std::string from = app.wifi.peer && !app.wifi.peer->name.empty()
                               ? fmt::format("From {}.", app.wifi.peer->name)
                               : std::string("From a nearby device.");
  heading("Receiving on this Wi-Fi", from);
  space(20);
  // Unpacking is tested first, so it is shown whatever waiting or progress state remains from
  // earlier.
  if (app.wifi.unpacking) {
    label("Checking and unpacking…", type::body, color::text_secondary);
    space(6);
    progress_bar("fast-unpacking", app.wifi.unpacking->first, app.wifi.unpacking->second, width);
  } else if (app.wifi.waiting) {
    // The sender reads its files before it can offer them.
    label(waiting_line(app.wifi.waiting->first, app.wifi.waiting->second), type::body,
          color::text_secondary);
    note_rect("fast-waiting", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    space(6);
    progress_bar("fast-waiting-bar", app.wifi.waiting->first, app.wifi.waiting->second, width);
  } else if (app.wifi.progress) {
    transfer_bar(app.wifi.progress->first, app.wifi.progress->second, width);
  } else {
    label("Connecting…", type::body, color::text_secondary);
  }
}

}  // namespace

Actions draw_fast_offer(const QuillmereApp& app) {
  bool codes = false;
  space(16);
  centered(kColumn, [&](float width) { draw_offer_content(app, width, codes); });
  if (codes) return {act::ShowCodesInstead{}};
  return {};
}

Actions draw_fast_transfer(const QuillmereApp& app) {
  bool codes = false;
  space(16);
  // Only the sender holds a pack; the receiver's transfer screen has nothing to switch to codes.
  centered(kColumn, [&](float width) {
    if (app.send.has_content())
      draw_offer_content(app, width, codes);
    else
      draw_fetch_content(app, width);
  });
  if (codes) return {act::ShowCodesInstead{}};
  return {};
}

Actions draw_incoming_offer(const QuillmereApp& app, std::string& pin_input, float width) {
  // Without a peer nothing is drawn and no space is taken, so the receive screen keeps its layout.
  if (!app.wifi.peer) return {};
  constexpr float kPad = 16, kHeight = 112;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  dl->AddRectFilled(p, ImVec2(p.x + width, p.y + kHeight), IM_COL32(24, 42, 30, 255), 12);
  dl->AddRect(p, ImVec2(p.x + width, p.y + kHeight), premul(47, 112, 80, 128), 12, 0, 1);
  note_rect("incoming-offer", p, ImVec2(p.x + width, p.y + kHeight));

  const std::string name = app.wifi.peer->name.empty() ? "A nearby device" : app.wifi.peer->name;
  text_at(dl, type::secondary_label, ImVec2(p.x + kPad, p.y + kPad), Anchor::TopLeft, color::text,
          fmt::format("{} is sending on this Wi-Fi", name));
  // The PIN row starts 50 points down; the "PIN" text is centered at row + 20, half the 40-point
  // field height, so text and field share a midline.
  const float row = p.y + 50;
  text_at(dl, type::body, ImVec2(p.x + kPad, row + 20), Anchor::LeftCenter, color::text_secondary,
          "PIN");
  const float field_x = p.x + kPad + text_size(type::body, "PIN").x + 10;
  ImGui::SetCursorScreenPos(ImVec2(field_x, row));
  ImGui::PushFont(font(type::body));
  // ImGui frame height is the font size plus twice the vertical padding, so (40 - body) / 2 makes
  // the field 40 points tall; a 15-point body font gives 12.5 points above and below.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10, (40 - type::body) / 2));
  ImGui::SetNextItemWidth(80);
  // Room for "12 34": the accept rule keeps the first four digits.
  if (pin_input.size() > 8) pin_input.resize(8);
  ImGui::InputTextWithHint("##incoming-pin", "0000", &pin_input);
  if (pin_input.size() > 8) pin_input.resize(8);
  ImGui::PopStyleVar();
  ImGui::PopFont();
  note_rect("incoming-pin", ImVec2(field_x, row), ImVec2(field_x + 80, row + 40));

  float x = field_x + 80 + 12;
  ImGui::SetCursorScreenPos(ImVec2(x, row - 4));
  const bool accept = chip_btn("Accept", false);
  note_rect("incoming-accept", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  // Positions are absolute, so each chip is placed at the previous chip's measured width plus an
  // 8-point gap.
  x += chip_width("Accept") + 8;
  ImGui::SetCursorScreenPos(ImVec2(x, row - 4));
  const bool decline = chip_btn("Decline", false);
  note_rect("incoming-decline", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());

  // The cursor moves to the box's bottom, and a zero-height Dummy makes ImGui register the box's
  // full extent, so the items that follow are laid out below it.
  ImGui::SetCursorScreenPos(ImVec2(p.x, p.y + kHeight));
  ImGui::Dummy(ImVec2(width, 0));
  space(8);
  Actions out;
  // Accept and Decline become separate actions; if both chips report a click in one frame, both
  // are returned, Accept first.
  if (accept) out.push_back(act::AcceptIncoming{});
  if (decline) out.push_back(act::DeclineIncoming{});
  return out;
}

}  // namespace quillmere::desktop::ui
