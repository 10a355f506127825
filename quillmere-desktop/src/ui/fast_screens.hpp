#pragma once
// The Wi-Fi send screen (PIN and ticket), the transfer screen, and the box of an incoming Wi-Fi
// offer that the receive screen shows above the camera picture.

#include "app/app.hpp"

namespace quillmere::desktop::ui {

Actions draw_fast_offer(const QuillmereApp& app);
Actions draw_fast_transfer(const QuillmereApp& app);
// "{name} is sending on this Wi-Fi", the PIN field (edited in place), Accept and Decline; nothing
// without a chosen sender. Takes the given width and is followed by 8 points of space.
Actions draw_incoming_offer(const QuillmereApp& app, std::string& pin_input, float width);

}  // namespace quillmere::desktop::ui
