// Layout rules of the widgets that do not need a window.
#include "ui/widgets.hpp"

#include <gtest/gtest.h>

namespace ui = quillmere::desktop::ui;

TEST(Layout, CenteredMarginAndHomeActions) {
  EXPECT_FLOAT_EQ(ui::centered_margin(2000, 1040), 480);
  EXPECT_FLOAT_EQ(ui::centered_margin(900, 1040), 0);
  EXPECT_FLOAT_EQ(ui::centered_margin(1041, 1040), 0.5f);
  EXPECT_FLOAT_EQ(ui::centered_margin(1040.1f, 1040), 0.0625f);  // on the 1/32 grid
  EXPECT_FALSE(ui::home_actions_side_by_side(690));
  EXPECT_TRUE(ui::home_actions_side_by_side(700));
}
