/*
 * Draws the Help screen as a list of collapsible topics taken from a fixed table, inside its own
 * scrolling child window. The caller owns the list of open topic keys: a click on a row adds or
 * removes its key, and the next frame draws the body. An optional key scrolls its row to the top
 * of the view. Topic bodies are plain text split on newlines, where lines starting with "- "
 * become bullets. help_topics exposes the same table to other code.
 */
#include <imgui.h>

#include <algorithm>

#include "quillmere/text.hpp"
#include "ui/settings_screen.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace quillmere::desktop::ui {
namespace {

// Column width requested from centered. The row and body widths come from the width it passes to
// the callback.
constexpr float kColumn = 1040;
// Height of each topic's clickable row.
constexpr float kRowHeight = 52;
// Gap between the row edge and its heading or +/− sign. The body is also indented by this amount
// and stops this far short of the right edge.
constexpr float kInset = 18;

// Each key is used three ways: in the open list, to match scroll_to, and to build the "help-<key>"
// rect name. In bodies, a line starting with "- " is a bullet. Blank lines are skipped when drawn,
// so they add no gap.
constexpr HelpTopic kTopics[] = {
    {"which", "Which way to send",
     "- Codes on the screen: no network at all, just this screen and the other device's camera. "
     "Best for text, links, keys and photos.\n"
     "- Wi-Fi: much faster for big files and folders when both devices are on the same network. "
     "It stays on the local network and is encrypted with the 4-digit PIN.\n"
     "- Paper: one printed page that Quillmere can read back later. Best for small things to keep "
     "offline, such as recovery codes, a key or a short note.\n"
     "\n"
     "Use codes when there is no network, or you would rather not use one. Use Wi-Fi for anything "
     "over a few megabytes. Use paper for small things you want to keep."},
    {"speeds", "Speeds",
     "- Reliable: one large code. Start here; it suits older phones, dim rooms and long "
     "distances.\n"
     "- Balanced: two codes at once. A good default once a first transfer has worked.\n"
     "- Turbo: more codes, faster. Needs a steady hand and a bright, sharp screen.\n"
     "- Max: the whole screen becomes code. The fastest; hold the phone 20 to 30 cm away and keep "
     "it still.\n"
     "\n"
     "If the receiver makes no progress for more than a few seconds, go one speed down."},
    {"reading", "Getting a good read",
     "- Turn the sending screen's brightness up, and switch night-light or blue-light filters "
     "off.\n"
     "- Fill most of the camera view with the codes and hold still; locking on can take a "
     "second.\n"
     "- Tilt the screen a little to get rid of reflections.\n"
     "- Missed codes do not matter: the codes keep changing, and any of them fill the gaps.\n"
     "- On a laptop keep the window large, since the codes grow with the window.\n"
     "- Check that the fingerprint is the same on both screens before you trust what arrived."},
    {"password", "Password protection",
     "Anyone who can see, film or copy the codes or the page could read what they hold. A "
     "password keeps it private.\n"
     "- Switch on \"Protect with a password\" before showing codes or printing.\n"
     "- Everything is encrypted on this device first, file names included.\n"
     "- The receiver types the same password to open it.\n"
     "- Use at least 6 characters; a phrase of 3 or 4 words is better.\n"
     "- Tell the password another way: never on the same page or next to the codes.\n"
     "- Nobody can get a forgotten password back, not even us."},
    {"paper", "Printing on paper",
     "Printing makes one page of codes that holds up to about 9 KB after compression. Text, "
     "passwords, keys and small files fit; photos usually do not.\n"
     "- Print at 100% (actual size), not fitted to the page, at normal or best quality.\n"
     "- Use plain white paper and keep it flat, dry and out of strong sunlight.\n"
     "- To read it, open Receive and hold the phone 10 to 20 cm from the page, moving slowly over "
     "the codes in any order.\n"
     "- A few damaged or missing codes still read, and the page says how many.\n"
     "- Protect private content with a password that you keep somewhere else.\n"
     "- Read the page back once, right after printing."},
    {"photos", "Photos and big files",
     "Codes move a few to a few dozen kilobytes per second, so a 5 MB photo can take minutes.\n"
     "- For large photos Quillmere offers a smaller copy first. Medium size and quality usually "
     "look the same on a phone and send 5 to 10 times faster.\n"
     "- A smaller copy loses the photo's location and camera details.\n"
     "- Tick \"Remember my choice\" to skip the question next time; you can change it later in "
     "Settings, Photos.\n"
     "- Use Wi-Fi for full-quality originals, videos and folders."},
    {"recent", "Recent items",
     "- Recent keeps a copy of what was sent and received, on this device only, so you can open, "
     "share or send it again.\n"
     "- Tap an item to preview it; Send again sends it to another device.\n"
     "- Remove items one by one, or clear the whole list in Settings."},
    {"privacy", "Privacy",
     "- Codes and paper never touch a network. Wi-Fi transfers stay on the local network and "
     "never go through the internet.\n"
     "- Nothing you send is uploaded to the makers of Quillmere, who never see your files, text "
     "or passwords."},
    {"trouble", "Troubleshooting",
     "- The camera does not start: allow camera access for Quillmere in the system settings.\n"
     "- Stuck at 0%: move closer or further until the codes fill most of the view, raise the "
     "screen brightness, or try Reliable.\n"
     "- Progress stops near the end: keep pointing. The codes keep changing until the receiver "
     "has enough.\n"
     "- Wi-Fi cannot connect: both devices must be on the same network. Guest and office "
     "networks often keep devices from seeing each other; use codes instead.\n"
     "- Wrong password: passwords are case sensitive. Check the keyboard layout.\n"
     "\n"
     "Still stuck? Settings, About, Support takes you to our support page."},
};

void draw_body(std::string_view body) {
  ImGui::Indent(kInset);
  space(2);
  // Right edge in screen coordinates, taken after the indent, so wrapped text ends kInset before
  // the column edge.
  const float right = ImGui::GetCursorScreenPos().x + avail_width() - kInset;
  std::size_t start = 0;
  // The `<=` lets the text after the last newline be handled. For "a\nb", the first pass takes "a"
  // and sets start to 2. The second finds no newline, takes "b" and sets start to 4, which ends
  // the loop. A trailing newline yields one empty line, which is skipped.
  while (start <= body.size()) {
    std::size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view line = body.substr(start, end - start);
    start = end + 1;
    if (line.size() >= 2 && line.starts_with("- ")) {
      label("\u2022", type::subtitle, color::accent, false);
      ImGui::SameLine(0, 8);
      const std::string_view rest = line.substr(2);
      ImGui::PushFont(font(type::subtitle));
      ImGui::PushStyleColor(ImGuiCol_Text, color::text);
      // The wrap position is window-local while `right` is in screen space. Adding the remaining
      // screen distance to the local cursor x converts it. The floor of 1 keeps the wrap point
      // past the cursor in a very narrow column.
      ImGui::PushTextWrapPos(ImGui::GetCursorPosX() +
                             std::max(right - ImGui::GetCursorScreenPos().x, 1.0f));
      ImGui::TextUnformatted(rest.data(), rest.data() + rest.size());
      ImGui::PopTextWrapPos();
      ImGui::PopStyleColor();
      ImGui::PopFont();
    } else if (!trim_ws(line).empty()) {
      ImGui::PushFont(font(type::subtitle));
      ImGui::PushStyleColor(ImGuiCol_Text, color::text);
      ImGui::PushTextWrapPos(ImGui::GetCursorPosX() +
                             std::max(right - ImGui::GetCursorScreenPos().x, 1.0f));
      ImGui::TextUnformatted(line.data(), line.data() + line.size());
      ImGui::PopTextWrapPos();
      ImGui::PopStyleColor();
      ImGui::PopFont();
    }
  }
  space(8);
  ImGui::Unindent(kInset);
}

}  // namespace

// A span over the static table, valid for the life of the program.
std::span<const HelpTopic> help_topics() {
  return kTopics;
}

// `open` holds the keys of expanded topics and is edited in place on a click. `scroll_to` is acted
// on in every frame in which it holds a key that matches a topic.
void draw_help(std::vector<std::string>& open, const std::optional<std::string>& scroll_to) {
  ImGui::BeginChild("help-scroll", ImVec2(0, 0), false, ImGuiWindowFlags_NoBackground);
  centered(kColumn, [&](float width) {
    label("Help", type::heading, color::text);
    label("How Quillmere works, and how to get the best from it.", type::subtitle,
          color::text_secondary);
    space(8);
    for (const HelpTopic& t : kTopics) {
      // Read before the click is handled, so the row colour, sign and body drawn this frame show
      // the state before the click. A toggle shows on the next frame.
      const bool was_open = std::find(open.begin(), open.end(), t.key) != open.end();
      const ImVec2 a = ImGui::GetCursorScreenPos();
      const ImVec2 b(a.x + width, a.y + kRowHeight);
      // The key scopes the shared "##topic" label, so each row's button has its own ID.
      ImGui::PushID(t.key.data(), t.key.data() + t.key.size());
      const bool pressed = ImGui::InvisibleButton("##topic", ImVec2(width, kRowHeight));
      ImGui::PopID();
      const bool hovered = ImGui::IsItemHovered();
      const bool click = clicked_last_item(pressed);
      const std::string id = "help-" + std::string(t.key);
      // Noted as "help-which", "help-speeds" and so on, one rect per row.
      note_rect(id, a, b);
      ImDrawList* dl = ImGui::GetWindowDrawList();
      // An open row keeps the hover colour, so expanded topics stand out even when the mouse is
      // elsewhere.
      dl->AddRectFilled(a, b, was_open || hovered ? color::hover : color::card, 14);
      text_at(dl, 17, ImVec2(a.x + kInset, (a.y + b.y) / 2), Anchor::LeftCenter, color::text,
              t.heading);
      text_at(dl, 22, ImVec2(b.x - kInset, (a.y + b.y) / 2), Anchor::RightCenter, color::accent,
              was_open ? "\u2212" : "+");
      // For example, a row 300 points below the child's top with a current scroll of 100 sets the
      // scroll to 400.
      if (scroll_to && *scroll_to == t.key) {
        // Bring the row's top to the top of the visible area.
        ImGui::SetScrollY(ImGui::GetScrollY() + (a.y - ImGui::GetWindowPos().y));
      }
      if (click) {
        // std::erase drops every copy of the key, so a duplicate in the list cannot keep the topic
        // open.
        if (was_open)
          std::erase(open, std::string(t.key));
        else
          open.emplace_back(t.key);
      }
      // Uses the state from before the click, matching the row just drawn.
      if (was_open) draw_body(t.body);
      space(2);
    }
    space(20);
  });
  ImGui::EndChild();
}

}  // namespace quillmere::desktop::ui
