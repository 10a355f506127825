#pragma once
// The screens of a phone or any browser: the code with the link, and how far the other device
// has come.

#include "app/app.hpp"

namespace quillmere::desktop::ui {

Actions draw_browser(const QuillmereApp& app);

// "Sending to an iPhone (192.168.1.7)" and the like, from the server's client line.
std::string browser_peer_line(bool receiving, std::string_view client);

}  // namespace quillmere::desktop::ui
