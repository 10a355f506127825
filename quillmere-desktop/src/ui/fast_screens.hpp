#pragma once
// The Wi-Fi send screen (PIN and ticket) and the transfer screen.

#include "app/app.hpp"

namespace quillmere::desktop::ui {

void draw_fast_offer(QuillmereApp& app);
void draw_fast_transfer(QuillmereApp& app);

}  // namespace quillmere::desktop::ui
