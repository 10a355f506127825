#pragma once
// The settings screen, where every user setting is changed in place, and the help screen with
// its topics that open and close where they stand.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"

namespace quillmere::desktop::ui {

// Draws the settings screen: the form edits `fields.settings` in place; a change in this frame
// returns `SettingsChanged` (written at the end of the frame), and clearing the history, help
// and the web pages are returned as actions too.
Actions draw_settings(const QuillmereApp& app, Fields& fields);

// Draws the help screen. A click on a topic adds its key to `open` or removes it; `scroll_to`
// names the topic to bring to the top of the view in this frame.
void draw_help(std::vector<std::string>& open, const std::optional<std::string>& scroll_to);

struct HelpTopic {
  std::string_view key;
  std::string_view heading;
  std::string_view body;  // lines; "- " starts a bullet
};
std::span<const HelpTopic> help_topics();

// The pieces of the settings screen that are plain text rules.
// The lines of the Folders field as patterns: trimmed, blank lines left out.
std::vector<std::string> parse_excludes(std::string_view text);
// The hint under the paper choice, naming what Auto picks for this region.
std::string paper_hint(const std::optional<std::string>& region);
// A "Large means over" option: the size of `kb` KiB without ".0" ("1 MB", "300 KB").
std::string threshold_label(std::uint32_t kb);

}  // namespace quillmere::desktop::ui
