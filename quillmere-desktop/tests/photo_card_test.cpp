// The photo card drawn in a toolkit context without a window; clicks are fed through the
// toolkit's input state and the card's outcome is checked.
#include "ui/photo_card.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cfloat>
#include <functional>

#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace ui = quillmere::desktop::ui;
namespace photo = quillmere::desktop::photo;

namespace {

class PhotoCard : public ::testing::Test {
 protected:
  void SetUp() override {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1200, 900);
    io.DeltaTime = 1.0f / 60;
    ASSERT_TRUE(ui::load_fonts(1.0f).has_value());
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    state_.name = "IMG_1.jpg";
    state_.original_len = 4'000'000;
    state_.size = 2;
    state_.quality = 1;
  }
  void TearDown() override { ImGui::DestroyContext(); }

  ui::PhotoCardOutcome frame() {
    ImGui::GetIO().MousePos = pos_;
    ImGui::GetIO().MouseDown[0] = down_;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
    const auto out = ui::draw_photo_card(state_, 900, [](std::uint64_t b) { return b / 1e4f; });
    ImGui::End();
    ImGui::Render();
    return out;
  }

  // A full click at a fraction of a noted widget's width; the outcomes of all its frames merged.
  ui::PhotoCardOutcome click(const char* id, float fx = 0.5f) {
    frame();
    const auto r = ui::widget_rect(id);
    EXPECT_TRUE(r.has_value()) << id;
    ui::PhotoCardOutcome all;
    if (!r) return all;
    const ImVec2 at(r->x + (r->z - r->x) * fx, (r->y + r->w) / 2);
    const auto step = [&](ImVec2 p, bool d) {
      pos_ = p;
      down_ = d;
      const auto o = frame();
      if (o.size) all.size = o.size;
      if (o.quality) all.quality = o.quality;
      all.remember = o.remember;
      state_.remember = o.remember;  // as the preflight screen stores it
      all.use |= o.use;
      all.keep |= o.keep;
      all.help |= o.help;
    };
    step(at, false);
    step(at, true);
    step(at, false);
    step(ImVec2(-FLT_MAX, -FLT_MAX), false);
    return all;
  }

  photo::PhotoState state_;
  ImVec2 pos_{-FLT_MAX, -FLT_MAX};
  bool down_ = false;
};

TEST_F(PhotoCard, QuestionReportsPicksAndButtons) {
  // Size and quality picks; the option already chosen is no change.
  EXPECT_EQ(click("ph-size", 7 / 8.0f).size, std::optional<std::uint8_t>(3));
  EXPECT_EQ(click("ph-q", 1 / 6.0f).quality, std::optional<std::uint8_t>(0));
  EXPECT_FALSE(click("ph-size", 5 / 8.0f).size.has_value());
  EXPECT_TRUE(click("Keep original").keep);
  // Without a smaller copy "Use smaller" cannot be clicked.
  EXPECT_FALSE(click("Use smaller").use);
  state_.shrunk = photo::Shrunk{{}, 300'000, 2, 1};
  EXPECT_TRUE(click("Use smaller").use);
  EXPECT_TRUE(click("help-q").help);
  const auto remembered = click("ph-remember", 0.1f);
  EXPECT_TRUE(state_.remember);
  EXPECT_FALSE(remembered.use || remembered.keep);
  click("ph-remember", 0.1f);
  EXPECT_FALSE(state_.remember);
}

TEST_F(PhotoCard, AppliedShowsSendTheOriginal) {
  state_.applied = true;
  state_.applied_len = 300'000;
  state_.remember = true;
  const auto out = click("Send the original");
  EXPECT_TRUE(out.keep);
  EXPECT_TRUE(out.remember);
  EXPECT_FALSE(out.use);
}

}  // namespace
