#pragma once
// The receive screen (camera picture and reading progress), the review screen and the password
// screen.

#include "app/app.hpp"

namespace quillmere::desktop::ui {

void draw_receive(QuillmereApp& app);
void draw_review(QuillmereApp& app);
void draw_password(QuillmereApp& app);

}  // namespace quillmere::desktop::ui
