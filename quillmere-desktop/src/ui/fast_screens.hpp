#pragma once
// The Wi-Fi send screen (PIN and ticket), the transfer screen, and the box of an incoming Wi-Fi
// offer that the receive screen shows above the camera picture.

#include "app/app.hpp"

namespace quillmere::desktop::ui {

void draw_fast_offer(QuillmereApp& app);
void draw_fast_transfer(QuillmereApp& app);
// "{name} is sending on this Wi-Fi", the PIN field, Accept and Decline; nothing without a chosen
// sender. Takes the given width and is followed by 8 points of space.
void draw_incoming_offer(QuillmereApp& app, float width);

}  // namespace quillmere::desktop::ui
