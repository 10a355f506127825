#include "ui/screens.hpp"

#include <imgui.h>

#include <algorithm>

#include "ui/format.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace quillmere::desktop::ui {
namespace {

constexpr float kColumn = 1040;
constexpr ImGuiWindowFlags kPlain =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse;

struct BannerLook {
  ImU32 fill, border;
};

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

// Heading and subtitle of a screen whose content has not been built yet.
void heading(std::string_view title, std::string_view subtitle = {}) {
  space(8);
  label(title, type::heading, color::text);
  if (!subtitle.empty()) label(subtitle, type::subtitle, color::text_secondary);
}

void draw_codes(QuillmereApp& app) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 a = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  dl->AddRectFilled(a, ImVec2(a.x + size.x, a.y + size.y), IM_COL32_WHITE);
  // The first pass is tracked by the codes session; until it exists the button is "Back".
  ImGui::SetCursorScreenPos(ImVec2(a.x + 16, a.y + 12));
  ImGui::PushID("codes-back");
  const bool back = clicked_last_item(ImGui::InvisibleButton("##back", ImVec2(96, 48)));
  ImGui::PopID();
  note_rect("codes-back", ImVec2(a.x + 16, a.y + 12), ImVec2(a.x + 112, a.y + 60));
  dl->AddRectFilled(ImVec2(a.x + 16, a.y + 12), ImVec2(a.x + 112, a.y + 60), premul(0, 0, 0, 170),
                    12);
  text_at(dl, type::codes_button, ImVec2(a.x + 64, a.y + 36), Anchor::Center, color::text, "Back");
  dl->AddRectFilled(ImVec2(a.x, a.y + size.y - 56), ImVec2(a.x + size.x, a.y + size.y),
                    color::card);
  text_at(dl, type::strip, ImVec2(a.x + size.x / 2, a.y + size.y - 28), Anchor::Center, color::text,
          "Point the other camera here. Fit all the codes in its view.");
  if (back) app.go_back();
}

void draw_content(QuillmereApp& app) {
  switch (app.screen) {
    case Screen::Home:
      ImGui::BeginChild("home-scroll", ImVec2(0, 0), false, ImGuiWindowFlags_NoBackground);
      centered(kColumn, [&](float w) { draw_home(app, w); });
      ImGui::EndChild();
      break;
    case Screen::Send:
      centered(kColumn, [](float) {
        heading("What do you want to send?",
                "Pick files, a folder, or paste text. Then choose codes or Wi-Fi.");
      });
      break;
    case Screen::Paste:
      centered(kColumn, [](float) { heading("Paste", "Links stay as text. Nothing is fetched."); });
      break;
    case Screen::Preflight:
      centered(kColumn, [](float) { label("Preparing…", type::strip, color::text_secondary); });
      break;
    case Screen::FastOffer:
      space(16);
      centered(kColumn, [](float) { heading("Send on this Wi-Fi"); });
      break;
    case Screen::FastTransfer:
      space(16);
      centered(kColumn, [](float) { heading("Wi-Fi transfer"); });
      break;
    case Screen::Receive:
      centered(kColumn, [](float) { heading("Receive", "Point the camera at the other screen"); });
      break;
    case Screen::Review:
      centered(kColumn, [](float) { heading("Received"); });
      break;
    case Screen::Password:
      centered(kColumn,
               [](float) { heading("Password needed", "This was sent with a password."); });
      break;
    case Screen::Settings:
      centered(kColumn, [](float) {
        space(-8);
        heading("Settings");
        label("Changes save as you make them.", type::small, color::text_secondary);
      });
      break;
    case Screen::Help:
      centered(kColumn, [](float) {
        heading("Help", "How Quillmere works, and how to get the best from it.");
      });
      break;
    case Screen::Codes:
      break;
  }
}

}  // namespace

void draw_chrome(QuillmereApp& app) {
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
  ImGui::Dummy(ImVec2(right - origin.x, 48));

  // Act after drawing, so the bar is drawn from one consistent state.
  if (back) app.go_back();
  if (settings) app.open_settings();
  if (help && app.screen != Screen::Help) app.open_help();
}

void draw_banner(const QuillmereApp& app) {
  const BannerLook look = banner_look(banner_tone(app.status));
  const float width = avail_width();
  const ImVec2 a = ImGui::GetCursorScreenPos();
  ImFont* f = font(type::subtitle);
  const float wrap = std::max(width - 28, 1.0f);
  const ImVec2 ts = f->CalcTextSizeA(type::subtitle, FLT_MAX, wrap, app.status.data(),
                                     app.status.data() + app.status.size());
  const ImVec2 b(a.x + width, a.y + ts.y + 16);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(a, b, look.fill, 12);
  dl->AddRect(ImVec2(a.x + 0.5f, a.y + 0.5f), ImVec2(b.x - 0.5f, b.y - 0.5f), look.border, 12, 0,
              1.0f);
  dl->AddText(f, type::subtitle, ImVec2(a.x + 14, a.y + 8), color::text, app.status.data(),
              app.status.data() + app.status.size(), wrap);
  note_rect("banner", a, b);
  ImGui::Dummy(ImVec2(width, b.y - a.y));
}

void draw_home(QuillmereApp& app, float width) {
  space(12);
  label("Move files between devices.", type::heading, color::text);
  label("Codes on a screen, or this Wi-Fi. Never the internet.", type::subtitle,
        color::text_secondary);
  space(18);
  bool send = false, receive = false;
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
  // The recent transfers follow here once the history lands.
  if (send) app.screen = Screen::Send;
  if (receive) app.open_receive();
}

void draw(QuillmereApp& app) {
  apply_theme(ImGui::GetStyle());
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(vp->Size);
  ImGui::Begin("Quillmere", nullptr, kPlain);
  const ImVec2 origin = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  ImDrawList* dl = ImGui::GetWindowDrawList();

  if (app.screen == Screen::Codes) {
    draw_codes(app);
    ImGui::End();
    return;
  }

  // Top bar.
  constexpr float kBar = 48 + 24;
  dl->AddRectFilled(origin, ImVec2(origin.x + size.x, origin.y + kBar), color::panel);
  dl->AddLine(ImVec2(origin.x, origin.y + kBar - 0.5f),
              ImVec2(origin.x + size.x, origin.y + kBar - 0.5f), color::hover, 1.0f);
  ImGui::SetCursorScreenPos(ImVec2(origin.x + 20, origin.y + 12));
  ImGui::BeginChild("chrome", ImVec2(size.x - 40, 48), false,
                    ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
  draw_chrome(app);
  ImGui::EndChild();

  // Central area.
  const bool receive = app.screen == Screen::Receive;
  const float mx = receive ? 16 : 24, my = receive ? 8 : 12;
  ImGui::SetCursorScreenPos(ImVec2(origin.x + mx, origin.y + kBar + my));
  ImGui::BeginChild("central", ImVec2(size.x - 2 * mx, size.y - kBar - 2 * my), false,
                    ImGuiWindowFlags_NoBackground);
  if (!receive && !app.status.empty()) {
    draw_banner(app);
    space(8 - ImGui::GetStyle().ItemSpacing.y);
  }
  draw_content(app);
  ImGui::EndChild();
  ImGui::End();
}

}  // namespace quillmere::desktop::ui
