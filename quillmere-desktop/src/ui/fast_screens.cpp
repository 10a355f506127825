#include "ui/fast_screens.hpp"

#include "ui/screens.hpp"
#include "ui/widgets.hpp"

namespace quillmere::desktop::ui {

void draw_fast_offer(QuillmereApp&) {
  space(16);
  centered(kColumn, [](float) { heading("Send on this Wi-Fi"); });
}

void draw_fast_transfer(QuillmereApp&) {
  space(16);
  centered(kColumn, [](float) { heading("Wi-Fi transfer"); });
}

}  // namespace quillmere::desktop::ui
