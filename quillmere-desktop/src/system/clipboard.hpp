#pragma once
// Plain-text clipboard of the desktop (through the window system).

#include <optional>
#include <string>

namespace quillmere::desktop::system {

// The clipboard's text, if it holds any.
std::optional<std::string> clipboard_text();
// False when the clipboard could not be written.
bool set_clipboard_text(const std::string& text);

}  // namespace quillmere::desktop::system
