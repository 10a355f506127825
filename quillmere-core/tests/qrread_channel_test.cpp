// End to end through the simulated screen and camera: a pack sent as a fountain stream of codes
// is filmed, read and rebuilt byte for byte.

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "channel_transfer.hpp"
#include "quillmere/light_profile.hpp"
#include "quillmere/pack.hpp"

using namespace quillmere;
using namespace quillmere::testsupport;

namespace {

// A multi-kilobyte text pack that compresses only a little.
Bytes sample_pack(std::size_t letters, std::uint64_t seed) {
  // The seed comes from the case, so each run repeats the same pack.
  std::mt19937_64 rng(seed);
  std::string text;
  for (std::size_t i = 0; i < letters; ++i) {
    // Every ninth character is a space and the rest are random lowercase letters: i = 8, 17, 26
    // give spaces, so 6000 letters hold 666 spaces.
    text.push_back(i % 9 == 8 ? ' ' : static_cast<char>('a' + rng() % 26));
  }
  auto pack = pack_text(PayloadKind::TextPlain, text, {});
  // A packing failure throws with the error's text and ends the test.
  if (!pack) throw std::runtime_error(pack.error().display());
  return pack->bytes;
}

}  // namespace

TEST(ChannelTransfer, PackRebuiltThroughTheCameraAtEverySpeed) {
  struct Case {
    LightSpeed speed;
    const char* channel;
  } cases[] = {{LightSpeed::Reliable, "easy"},     {LightSpeed::Balanced, "easy"},
               {LightSpeed::Turbo, "easy"},        {LightSpeed::Max, "easy"},
               {LightSpeed::Reliable, "moderate"}, {LightSpeed::Balanced, "moderate"}};
  // With QM_SANITIZED set, only Reliable on "easy" runs, with 2500 letters instead of 6000.
  const bool quick = std::getenv("QM_SANITIZED") != nullptr;
  const ScreenSetup screen{1280, 800, 60};
  for (const auto& c : cases) {
    if (quick && !(c.speed == LightSpeed::Reliable && std::string(c.channel) == "easy")) continue;
    // The seed depends only on the speed, so the same speed on both channels sends the same pack.
    const Bytes pack = sample_pack(quick ? 2500 : 6000, static_cast<std::uint64_t>(c.speed) + 1);
    // The profile is fitted to the screen height less 140 pixels, here 800 - 140 = 660.
    const LightProfile profile = c.speed.fit_screen(screen.width, screen.height - 140);
    TransferOptions opt{channel_preset(c.channel), screen, 7, 30, false};
    const TransferRun run = transfer_through_channel(pack, profile, opt);
    const std::string what = std::string(c.speed.label()) + " on " + c.channel;
    // ASSERT stops at the first case that gets nothing back, before the dereference below.
    ASSERT_TRUE(run.received.has_value()) << what << " after " << run.shots << " shots";
    EXPECT_EQ(*run.received, pack) << what;
    // Beyond byte equality, the rebuilt bytes must also parse as a pack.
    auto decoded = decode_pack(*run.received);
    EXPECT_TRUE(decoded.has_value()) << what;
  }
}
