// The simulated camera is what the reading and end-to-end tests trust: check its timing and that
// it keeps what a real camera keeps.

#include "screen_camera.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "qr_fixtures.hpp"
#include "quillmere/qrread.hpp"

using namespace quillmere;
using namespace quillmere::testsupport;

namespace {

double mean_centre(const YFrame& f) {
  double sum = 0;
  std::size_t n = 0;
  for (std::uint32_t y = f.height / 3; y < 2 * f.height / 3; y += 4) {
    for (std::uint32_t x = f.width / 3; x < 2 * f.width / 3; x += 4, ++n) {
      sum += f.luma[std::size_t{y} * f.width + x];
    }
  }
  return sum / static_cast<double>(n);
}

}  // namespace

TEST(ScreenCamera, ShootsThirtyTimesASecondAndMixesFramesItStraddles) {
  ChannelPreset p = channel_preset("easy");
  p.noise = 0;
  p.motion_chance = 0;
  p.exposure_s = 1.0 / 30;  // every shot spans a whole held frame period
  ScreenCamera cam(p, {1280, 800, 60}, 1);
  const YFrame white{Bytes(64 * 64, 255), 64, 64}, black{Bytes(64 * 64, 0), 64, 64};
  std::vector<YFrame> shots;
  for (int i = 0; i < 60; ++i) {  // one second, each frame held one refresh
    cam.show(i % 2 ? black : white, 1);
    for (auto& s : cam.take_shots()) shots.push_back(std::move(s));
  }
  ASSERT_GE(shots.size(), 28u);
  ASSERT_LE(shots.size(), 30u);
  EXPECT_EQ(shots[0].width, 1920u);
  EXPECT_EQ(shots[0].height, 1080u);
  // Half white, half black on every exposure: a grey between the two levels the screen reaches.
  const double shown_white = 220, shown_black = 30;
  for (const auto& s : shots) {
    EXPECT_NEAR(mean_centre(s), (shown_white + shown_black) / 2, 12);
  }
}

TEST(ScreenCamera, PresetsKeepAOneCodeFrameReadable) {
  const auto p = random_payloads(1, qr_capacity_l(10) - 14, 11);
  const YFrame codes = qr_grid(p, 10, 1, 1);
  for (const char* name : {"easy", "moderate", "hard"}) {
    ScreenCamera cam(channel_preset(name), {1280, 800, 60}, 3);
    int read = 0;
    for (int i = 0; i < 3; ++i) {
      const YFrame f = cam.film_still(codes);
      read += decode_packed_luma(f.luma, f.width, f.height, 1, 1, false) == p;
    }
    EXPECT_GE(read, 2) << name;
  }
  EXPECT_THROW(channel_preset("sunny"), std::invalid_argument);
}
