#pragma once
// The receive screen (camera picture and reading progress), the review screen and the password
// screen, with the texts they show as pure functions.

#include <cstdint>
#include <string>

#include "app/app.hpp"

namespace quillmere::desktop::ui {

void draw_receive(QuillmereApp& app);
void draw_review(QuillmereApp& app);
void draw_password(QuillmereApp& app);

// The receive panel's first line: the status, else the progress once a header is known, else
// the hint, else what to do.
std::string receive_status_line(const std::string& status, const ReceiveStats& stats,
                                const std::string& hint);
// The two lines of reading figures shown with details.
std::string receive_details(const ReceiveStats& stats);
// Height of the receive panel in points: it grows with details and while no header is known.
float receive_panel_height(bool details, bool header_known);

// "{n} files  ·  {size}  ·  by {mode}{  ·  protected}  ·  {age}" against a clock reading.
std::string review_details(const RecentItem& item, std::int64_t now);

}  // namespace quillmere::desktop::ui
