// The widgets drawn in a toolkit context without a window: sizes, and clicks fed through the
// toolkit's input state as a pointer would.
#include "ui/widgets.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>

#include "app/app.hpp"
#include "ui/screens.hpp"
#include "ui/theme.hpp"

namespace qd = quillmere::desktop;
namespace ui = quillmere::desktop::ui;

namespace {

// Each test gets a fresh toolkit context with a 1200 by 900 display and fonts loaded; pos_ and
// down_ are the pointer state that frame() feeds in before each frame.
class Widgets : public ::testing::Test {
 protected:
  void SetUp() override {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // A null ini name keeps the context from reading or writing a settings file between tests.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1200, 900);
    io.DeltaTime = 1.0f / 60;
    ASSERT_TRUE(ui::load_fonts(1.0f).has_value());
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // NewFrame needs a built font atlas, and asking for its texture data builds it; the pixels
    // themselves are not used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  void TearDown() override { ImGui::DestroyContext(); }

  void frame(const std::function<void()>& body) {
    // The pointer is set before NewFrame, so this frame's widgets see it; a press or release is
    // the change in MouseDown from the previous frame.
    ImGui::GetIO().MousePos = pos_;
    ImGui::GetIO().MouseDown[0] = down_;
    ImGui::NewFrame();
    // A full-display, undecorated window places the widgets near the display origin, where the
    // points given to click() are read.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
    body();
    ImGui::End();
    ImGui::Render();
  }

  // Runs `body` through a full click at `at` (move, press, hold, release, settle) and counts
  // the frames in which it reported a click.
  int click(ImVec2 at, const std::function<bool()>& body) {
    // Five frames: hover first so the widget is under the pointer before the press, hold for two
    // frames, release, then move the pointer away. An enabled button counts 1 and a disabled one
    // counts 0.
    int clicks = 0;
    const auto step = [&](ImVec2 p, bool d) {
      pos_ = p;
      down_ = d;
      frame([&] { clicks += body() ? 1 : 0; });
    };
    step(at, false);
    step(at, true);
    step(at, true);
    step(at, false);
    step(ImVec2(-FLT_MAX, -FLT_MAX), false);
    return clicks;
  }

  // Reads the rect noted in the latest frame, so a frame drawing the widget must come first; a
  // missing widget records a failure and yields (0, 0).
  static ImVec2 centre(const char* id) {
    const auto r = ui::widget_rect(id);
    EXPECT_TRUE(r.has_value()) << id;
    return r ? ImVec2((r->x + r->z) / 2, (r->y + r->w) / 2) : ImVec2();
  }

  ImVec2 pos_{-FLT_MAX, -FLT_MAX};
  bool down_ = false;
};

}  // namespace

TEST(Layout, CenteredMarginAndHomeActions) {
  // With 2000 points for a 1040 column, the margin is (2000 - 1040) / 2 = 480. When less room than
  // the column is available, it is 0. At 1040.1 the raw 0.05 becomes 0.0625, which is 2/32.
  EXPECT_FLOAT_EQ(ui::centered_margin(2000, 1040), 480);
  EXPECT_FLOAT_EQ(ui::centered_margin(900, 1040), 0);
  EXPECT_FLOAT_EQ(ui::centered_margin(1041, 1040), 0.5f);
  EXPECT_FLOAT_EQ(ui::centered_margin(1040.1f, 1040), 0.0625f);  // on the 1/32 grid
  EXPECT_FALSE(ui::home_actions_side_by_side(690));
  EXPECT_TRUE(ui::home_actions_side_by_side(700));
}

TEST_F(Widgets, PrimaryButtonSizesAndDisabledNeverClicks) {
  frame([] {
    ui::primary_cta("Show codes", "Other device points its camera here.", true, 300);
    ui::primary_cta("Continue", "", false, 200);
  });
  const auto with = ui::widget_rect("Show codes");
  const auto without = ui::widget_rect("Continue");
  ASSERT_TRUE(with && without);
  // Rects hold min in x, y and max in z, w, so w - y is the height: 72 with a subtitle and 56
  // without.
  EXPECT_FLOAT_EQ(with->w - with->y, 72);
  EXPECT_FLOAT_EQ(without->w - without->y, 56);
  EXPECT_FLOAT_EQ(without->z - without->x, 200);

  EXPECT_EQ(click(centre("Continue"), [] { return ui::primary_cta("Continue", "", false, 200); }),
            0);
  EXPECT_EQ(
      click(centre("Show codes"), [] { return ui::primary_cta("Show codes", "sub", true, 300); }),
      1);
}

TEST_F(Widgets, ToggleFlipsOncePerClickInTheSameFrame) {
  bool value = false;
  // It turns false only if a frame reports a click without the value changing, or a change without
  // a click.
  bool flipped_with_click = true;
  const auto body = [&] {
    const bool before = value;
    const bool clicked = ui::toggle_badge(value, "Protect with a password", "Only someone…");
    if (clicked != (before != value)) flipped_with_click = false;
    return clicked;
  };
  // This first frame only notes the badge's rect so centre() can find it.
  frame([&] { body(); });
  EXPECT_EQ(click(centre("Protect with a password"), body), 1);
  EXPECT_TRUE(value);
  EXPECT_EQ(click(centre("Protect with a password"), body), 1);
  EXPECT_FALSE(value);
  EXPECT_TRUE(flipped_with_click);
}

TEST_F(Widgets, SegmentsShareTheWidthAndSenseSeparately) {
  const std::vector<ui::SegmentOption> two = {{"Reliable", ""}, {"Turbo", ""}};
  std::optional<std::size_t> got;
  ImVec2 origin;
  const auto body = [&] {
    origin = ImGui::GetCursorScreenPos();
    if (auto i = ui::segmented_badge("speed", two, 0, 300)) got = i;
    ui::segmented_badge("other", two, std::nullopt, 300);  // never shares state with "speed"
    return false;
  };
  frame([&] { body(); });
  // The 300 points are split into two 150-point segments, so +225 lands mid-second and +75
  // mid-first.
  click(ImVec2(origin.x + 225, origin.y + 20), body);
  EXPECT_EQ(got, 1u);
  got.reset();
  click(ImVec2(origin.x + 75, origin.y + 20), body);
  EXPECT_EQ(got, 0u);
}

TEST_F(Widgets, ChipWidthHasAFloor) {
  EXPECT_FLOAT_EQ(ui::chip_width("Ok"), 72);
  EXPECT_FLOAT_EQ(ui::chip_width("Show in folder"),
                  ui::text_size(ui::type::chip, "Show in folder").x + 28);
}

TEST_F(Widgets, HomeActionsStackBelow700Points) {
  qd::Settings s;
  s.device_name = "Linux-Quillmere-ABC";
  s.fast_enabled = false;
  qd::QuillmereApp app(qd::make_backend(), s, {});
  // These widths straddle the 700-point threshold. At 690 the actions stack at full width; at 700
  // each gets (700 - 16) / 2 = 342.
  for (const float width : {690.0f, 700.0f}) {
    SCOPED_TRACE(width);
    frame([&] { ui::draw_home(app, width); });
    const auto send = ui::widget_rect("Send");
    const auto receive = ui::widget_rect("Receive");
    ASSERT_TRUE(send && receive);
    if (width < 700) {
      EXPECT_GT(receive->y, send->w);  // below
      EXPECT_FLOAT_EQ(send->z - send->x, width);
    } else {
      EXPECT_FLOAT_EQ(receive->y, send->y);
      EXPECT_FLOAT_EQ(send->z - send->x, (width - 16) / 2);
    }
  }
  // A click on Send opens the send tiles.
  click(centre("Send"), [&] {
    // draw_home returns an action instead of changing the screen, so without apply the screen
    // would stay on home.
    app.apply(ui::draw_home(app, 700));  // the screen returns the click; the application applies it
    return false;
  });
  EXPECT_EQ(app.screen, qd::Screen::Send);
}

TEST_F(Widgets, CenteredColumnAndSection) {
  float column = 0, inner = 0, left = 0, avail = 0, start = 0;
  frame([&] {
    avail = ImGui::GetContentRegionAvail().x;
    start = ImGui::GetCursorScreenPos().x;
    ui::centered(1040, [&](float w) {
      column = w;
      left = ImGui::GetCursorScreenPos().x;
      ui::section("Wi-Fi", [&](float iw) {
        inner = iw;
        ImGui::Dummy(ImVec2(iw, 40));
      });
    });
  });
  EXPECT_FLOAT_EQ(column, 1040);
  EXPECT_FLOAT_EQ(left - start, ui::centered_margin(avail, 1040));
  // The section's inner width is 1040 - 2 × 18 = 1004.
  EXPECT_FLOAT_EQ(inner, 1040 - 36);  // 18-point margins on both sides
}
