#include "ui/receive_screens.hpp"

#include "ui/screens.hpp"
#include "ui/widgets.hpp"

namespace quillmere::desktop::ui {

void draw_receive(QuillmereApp&) {
  centered(kColumn, [](float) { heading("Receive", "Point the camera at the other screen"); });
}

void draw_review(QuillmereApp&) {
  centered(kColumn, [](float) { heading("Received"); });
}

void draw_password(QuillmereApp&) {
  centered(kColumn, [](float) { heading("Password needed", "This was sent with a password."); });
}

}  // namespace quillmere::desktop::ui
