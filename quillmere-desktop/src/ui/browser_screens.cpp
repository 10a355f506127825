/*
 * Draws the browser-transfer screen as one centered column. Under a heading chosen by direction,
 * it shows one of three states: reading files while the link is prepared, keeping what arrived, or
 * the live link with its code image, URL, fingerprint, peer line and byte progress. The stop
 * button follows every state and is enabled except while arrivals are being kept. draw_column
 * reports a click through its stop flag, and draw_browser turns that into a StopBrowser action
 * once the column is laid out. Regions of interest are passed to note_rect under fixed names.
 */
#include "ui/browser_screens.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <chrono>

#include "quillmere/text.hpp"
#include "ui/format.hpp"
#include "ui/progress.hpp"
#include "ui/screens.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace quillmere::desktop::ui {
namespace {

constexpr float kCodeSide = 260;

void draw_column(const QuillmereApp& app, float width, bool& stop) {
  // The flow is only read here; the single change the screen asks for leaves through the returned
  // actions.
  const BrowserFlow& b = app.browser;
  if (b.receiving)
    heading("Receive from a phone or browser",
            "On the phone: open the camera and point it at this code, or open the link in any "
            "browser on this Wi-Fi. Nothing to install.");
  else
    heading("Send to a phone or browser",
            "On the phone: open the camera and point it at this code, or open the link in any "
            "browser on this Wi-Fi. Nothing to install.");
  space(16);
  // The states are tested in this order, so preparing wins over recording, and recording wins over
  // a link.
  if (b.preparing) {
    label("Preparing the link…", type::body, color::text_secondary);
    if (b.reading) {
      space(6);
      progress_bar("browser-reading", b.reading->first, b.reading->second, width);
      label(fmt::format("Reading {} of {}", format_bytes(b.reading->first),
                        format_bytes(b.reading->second)),
            type::small, color::text_secondary);
    }
  } else if (b.recording) {
    label("Keeping what arrived…", type::body, color::text_secondary);
    note_rect("browser-keeping", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  } else if (b.link) {
    // Without a texture only the URL is shown, so the link remains usable when no code image
    // exists.
    if (b.code_texture) {
      const ImVec2 p = ImGui::GetCursorScreenPos();
      ImGui::Image(tex_id(*b.code_texture), ImVec2(kCodeSide, kCodeSide));
      note_rect("browser-code", p, ImVec2(p.x + kCodeSide, p.y + kCodeSide));
      space(8);
    }
    label(b.link->url, type::small, color::text_secondary);
    note_rect("browser-link", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    if (!b.link->fingerprint.empty()) {
      label("Fingerprint  " + short_hash(b.link->fingerprint), type::small, color::text_secondary);
      note_rect("browser-fingerprint", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
      label("The page shows the same fingerprint.", type::small, color::text_secondary);
    }
    space(16);
    // An empty client string means no device has connected yet.
    if (b.last.client.empty()) {
      label("Waiting for the other device…", type::body, color::text_secondary);
    } else {
      label(browser_peer_line(b.receiving, b.last.client), type::body, color::text);
      note_rect("browser-peer", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    }
    // A total of zero means no bytes are expected yet, so neither bar nor counts are drawn.
    if (b.last.total > 0) {
      space(6);
      progress_bar("browser-progress", b.last.done, b.last.total, width);
      std::string line =
          fmt::format("{} / {}", format_bytes(b.last.done), format_bytes(b.last.total));
      // Rate and time left are appended only when browser_pace can estimate them; otherwise the
      // line stays "done / total".
      if (auto pace = browser_pace(b, std::chrono::steady_clock::now()))
        line += fmt::format("  ·  {}/s  ·  {} left",
                            format_bytes(static_cast<std::uint64_t>(pace->rate)),
                            format_eta(pace->secs_left));
      label(line, type::body, color::text_secondary);
    }
    // The count chooses the wording: 1 gives "1 item arrived so far", 3 gives "3 items arrived so
    // far".
    if (b.receiving && !b.last.saved.empty())
      label(fmt::format("{} arrived so far", b.last.saved.size() == 1
                                                 ? std::string("1 item")
                                                 : fmt::format("{} items", b.last.saved.size())),
            type::small, color::saved);
  }
  space(20);
  // The button is not enabled while arrivals are being kept.
  stop = secondary_cta_badge(b.receiving ? "Stop receiving" : "Stop sending", !b.recording,
                             ImVec2(240, 48));
  note_rect("browser-stop", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

}  // namespace

std::string browser_peer_line(bool receiving, std::string_view client) {
  const auto space_at = client.find(' ');
  const std::string address(client.substr(0, space_at));
  const std::string device = device_of_client(client);
  return fmt::format("{} {} ({})", receiving ? "Receiving from" : "Sending to", device,
                     lossy_utf8(address));
}

Actions draw_browser(const QuillmereApp& app) {
  bool stop = false;
  space(16);
  centered(560, [&](float width) { draw_column(app, width, stop); });
  // The click is acted on only after centered returns, so the frame's column is completed before
  // the action leaves.
  if (stop) return {act::StopBrowser{}};
  return {};
}

}  // namespace quillmere::desktop::ui
