/*
 * Checks LightProfile, which packs a frame rate, QR version, code grid and ECC level, and
 * LightSpeed, the named presets that produce profiles. The tests cover packing and unpacking, the
 * lenient and strict name parsers with their display texts, each preset's nominal profile, and how
 * fit_screen sizes a grid of codes to a window area. They also cover the figures derived from a
 * profile: symbol size, throughput, vsync holds, the adaptive rate and custom clamping.
 */
#include "quillmere/light_profile.hpp"

#include <gtest/gtest.h>

#include <optional>

using namespace quillmere;

namespace {
// Takes fields in the aggregate's order (fps, version, grid width, grid height, ECC), so every
// expected profile below reads as prof(fps, v, w, h).
LightProfile prof(std::uint16_t fps, std::uint8_t v, std::uint8_t w, std::uint8_t h,
                  QrEcc e = QrEcc::L) {
  return LightProfile{fps, v, w, h, e};
}
}  // namespace

TEST(LightProfile, PacksLowByteFirst) {
  LightProfile p = prof(0x1234, 25, 3, 4, QrEcc::Q);
  // From the low end: fps 0x1234 in two bytes, then version 25 (0x19), width 3, height 4, and Q as
  // 2 in the top byte.
  EXPECT_EQ(p.pack(), 0x02'04'03'19'1234ull);
  EXPECT_EQ(LightProfile::unpack(p.pack()), p);
}

TEST(LightSpeed, ParseAndTexts) {
  struct Case {
    const char* in;
    LightSpeed::Value want;
  } cases[] = {{"  TURBO \t", LightSpeed::Turbo},  {"Dense", LightSpeed::Turbo},
               {"balanced", LightSpeed::Balanced}, {"MAX", LightSpeed::Max},
               {"reliable", LightSpeed::Reliable}, {"custom", LightSpeed::Reliable},
               {"", LightSpeed::Reliable},         {"turbo2", LightSpeed::Reliable}};
  // parse always yields a speed. It trims whitespace, ignores case and maps "dense" to Turbo, and
  // any unknown or empty text falls back to Reliable.
  for (const auto& c : cases) EXPECT_EQ(LightSpeed::parse(c.in).value(), c.want) << c.in;
  EXPECT_EQ(LightSpeed(LightSpeed::Turbo).key(), "turbo");
  EXPECT_EQ(LightSpeed(LightSpeed::Balanced).label(), "Balanced");
  EXPECT_EQ(LightSpeed(LightSpeed::Reliable).description(), "Any camera, even hand-held");
  // Max has no one default text; its descriptions are per screen and are checked in the next test.
  EXPECT_EQ(LightSpeed(LightSpeed::Max).description(), "");
}

TEST(LightSpeed, StrictNamesAndEachScreensWords) {
  struct Case {
    const char* in;
    std::optional<LightSpeed::Value> by_name, by_key;
  } cases[] = {
      {"reliable", LightSpeed::Reliable, LightSpeed::Reliable},
      {"max", LightSpeed::Max, LightSpeed::Max},
      {" Max\t", LightSpeed::Max, std::nullopt},   // keys are exact
      {"dense", LightSpeed::Turbo, std::nullopt},  // an old name, never stored
      {"custom", std::nullopt, std::nullopt},
      {"turbo2", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  auto value = [](std::optional<LightSpeed> s) {
    return s ? std::optional(s->value()) : std::nullopt;
  };
  // from_name is lenient like parse, trimmed, case-blind and still taking "dense", but unknown
  // text gives nullopt instead of Reliable. from_key accepts only the exact stored key.
  for (const auto& c : cases) {
    EXPECT_EQ(value(LightSpeed::from_name(c.in)), c.by_name) << c.in;
    EXPECT_EQ(value(LightSpeed::from_key(c.in)), c.by_key) << c.in;
  }
  // Each key round-trips through from_key, and for every speed but Max the Send and Settings texts
  // equal the default one.
  for (LightSpeed s : kLightSpeeds) {
    EXPECT_EQ(LightSpeed::from_key(s.key()), s) << s.label();
    if (s == LightSpeed::Max) continue;
    EXPECT_EQ(s.description(LightSpeed::Screen::Send), s.description()) << s.label();
    EXPECT_EQ(s.description(LightSpeed::Screen::Settings), s.description()) << s.label();
  }
  const LightSpeed max = LightSpeed::Max;
  EXPECT_EQ(max.description(LightSpeed::Screen::Send),
            "The whole window becomes codes. Steady camera, close to a bright screen");
  EXPECT_EQ(max.description(LightSpeed::Screen::Settings),
            "The whole screen becomes code. Hold still, 20-30 cm");
}

TEST(LightSpeed, NominalProfiles) {
  // Only Turbo and Max start at a 2 x 2 grid, and only Balanced and Turbo run at 12 frames a
  // second.
  EXPECT_EQ(LightSpeed(LightSpeed::Reliable).nominal(), prof(10, 10, 1, 1));
  EXPECT_EQ(LightSpeed(LightSpeed::Balanced).nominal(), prof(12, 16, 1, 1));
  EXPECT_EQ(LightSpeed(LightSpeed::Turbo).nominal(), prof(12, 20, 2, 2));
  EXPECT_EQ(LightSpeed(LightSpeed::Max).nominal(), prof(10, 25, 2, 2));
}

TEST(LightSpeed, FitScreen) {
  struct Case {
    LightSpeed::Value speed;
    std::uint32_t w, h;
    LightProfile want;
  } cases[] = {
      // 2 x 1: R = min(1280/126, 800/65) = 10.16 >= 0.8 x 800/65 = 9.85; 1280/10.16 <= 165.
      {LightSpeed::Reliable, 1280, 800, prof(10, 10, 2, 1)},
      // Too small for any code: the speed's 1 x 1 profile.
      {LightSpeed::Reliable, 40, 40, prof(10, 10, 1, 1)},
      {LightSpeed::Turbo, 0, 0, prof(12, 20, 1, 1)},
      // A tall window stacks codes: 1 x 2 (R = min(600/65, 1200/126)).
      {LightSpeed::Reliable, 600, 1200, prof(10, 10, 1, 2)},
      // 1920 x 940 (1080 less the send screen's reserve).
      // Balanced v16 (n = 81): 3 x 1 would be 7.41 px per module, 1920 / 7.41 = 259 > 205.
      {LightSpeed::Balanced, 1920, 940, prof(12, 16, 2, 1)},
      // Turbo v20 (n = 97): 3 x 2 would be 4.56 px, a ratio of 421 > 270; 2 x 1 is 8.95 px.
      {LightSpeed::Turbo, 1920, 940, prof(12, 20, 2, 1)},
      // A squarer area lets Turbo show 2 x 2: R = 1000/206 = 4.85, ratio 247, least 4.29.
      {LightSpeed::Turbo, 1200, 1000, prof(12, 20, 2, 2)},
      // A small laptop area: Turbo 3 x 2 would be 2.4 px per module, under 0.45 x m1 = 3.0.
      {LightSpeed::Turbo, 1000, 700, prof(12, 20, 2, 1)},
  };
  for (const auto& c : cases) {
    // For a fixed-version speed, fit_screen keeps the speed's frame rate and version and chooses
    // only the grid, so a 0 x 0 area gives Turbo 1 x 1 rather than its nominal 2 x 2.
    LightProfile got = LightSpeed(c.speed).fit_screen(c.w, c.h);
    EXPECT_EQ(got, c.want) << int(c.speed) << " " << c.w << "x" << c.h << ": got v"
                           << int(got.qr_version) << " " << int(got.grid_w) << "x"
                           << int(got.grid_h);
  }
}

TEST(LightSpeed, FitScreenMaxPicksTheFastestVersion) {
  // Brute force over the seven versions with the same rules, compared on throughput.
  for (auto [w, h] :
       {std::pair{1920u, 940u}, {1280u, 660u}, {800u, 1200u}, {3840u, 2020u}, {1080u, 1780u}}) {
    // Unlike the other speeds, Max also picks the version, so the test reruns the fitting rule for
    // each candidate and compares throughput rather than the profile itself.
    LightProfile got = LightSpeed(LightSpeed::Max).fit_screen(w, h);
    EXPECT_EQ(got.unique_fps, 10);
    EXPECT_EQ(got.ecc, QrEcc::L);
    EXPECT_LE(got.grid_w * got.grid_h, 12);
    float best = 0;
    for (std::uint8_t v : {12, 14, 15, 17, 20, 22, 25}) {
      // n is the code's width in modules, 4v + 17.
      float n = 4.0f * v + 17;
      for (std::uint8_t c = 1; c <= 6; ++c)
        for (std::uint8_t r = 1; r <= 6; ++r) {
          if (c * r > 12) continue;
          // R is pixels per module on the tighter axis: each code takes n + 4 modules, and the
          // whole grid takes 4 more. For 1920 x 940 at v20 (n = 97) and 2 x 1, min(1920 / 206, 940
          // / 105) = min(9.32, 8.95) = 8.95.
          float R = std::min(w / (c * (n + 4) + 4), h / (r * (n + 4) + 4));
          // This is the limit on the long side measured in modules. A square area counts as
          // portrait and gets 420.
          float j = w > h ? 270.0f : 420.0f;
          if (R < 1 || std::max(w, h) / R > j) continue;
          // Candidates are compared at a header period of 8, one frame in eight carrying the
          // header.
          best = std::max(best, prof(10, v, c, r).bytes_per_sec(8));
        }
    }
    EXPECT_FLOAT_EQ(got.bytes_per_sec(8), best) << w << "x" << h;
  }
  // A portrait area allows the larger ratio 420, so more codes fit than in landscape.
  LightProfile tall = LightSpeed(LightSpeed::Max).fit_screen(1080, 1780);
  LightProfile wide = LightSpeed(LightSpeed::Max).fit_screen(1780, 1080);
  EXPECT_GT(tall.bytes_per_sec(8), wide.bytes_per_sec(8));
  // Nothing fits: every version gives its 1 x 1 profile and the fastest of those is v25.
  EXPECT_EQ(LightSpeed(LightSpeed::Max).fit_screen(10, 10), prof(10, 25, 1, 1));
}

// A symbol packet carries 14 bytes besides its symbol, so the symbol size is the code's capacity
// less 14, rounded down to a multiple of 8. Version 3 leaves 32 bytes, and version 1 leaves too
// little for any symbol.
TEST(LightProfile, Calculations) {
  EXPECT_EQ(*prof(10, 10, 1, 1).recommended_symbol_size(), 256);  // (271 - 14) / 8 * 8
  EXPECT_EQ(*prof(10, 3, 1, 1).recommended_symbol_size(), 32);
  EXPECT_EQ(prof(10, 1, 1, 1).recommended_symbol_size().error().display(),
            "qr: QR too small for a symbol");
  EXPECT_EQ(prof(10, 0, 1, 1).recommended_symbol_size().error().display(),
            "qr: version out of range");

  // 2240 = 10 frames × 256 bytes × 7/8, where one frame in eight carries the header.
  EXPECT_FLOAT_EQ(prof(10, 10, 1, 1).bytes_per_sec(8), 2240.0f);
  EXPECT_FLOAT_EQ(prof(10, 10, 1, 1).bytes_per_sec(0), 0.0f);  // period 0 counts as 1
  // A frame rate of 0 counts as 1. With four codes and a header in each frame, 3 symbols of 256
  // bytes go out each second.
  EXPECT_FLOAT_EQ(prof(0, 10, 2, 2).bytes_per_sec(1), 3 * 256.0f);
  EXPECT_FLOAT_EQ(prof(10, 1, 1, 1).bytes_per_sec(8), 0.0f);

  // A frame is held for refresh / fps vsyncs, so 60 / 7 = 8.57 holds 9. A refresh of 0 still holds
  // one vsync, and fps 0 holds a full second's worth.
  EXPECT_EQ(prof(10, 10, 1, 1).vsyncs_held(60), 6u);
  EXPECT_EQ(prof(7, 10, 1, 1).vsyncs_held(60), 9u);
  EXPECT_EQ(prof(10, 10, 1, 1).vsyncs_held(0), 1u);
  EXPECT_EQ(prof(0, 10, 1, 1).vsyncs_held(144), 144u);
  EXPECT_EQ(LightProfile::vsyncs_for_fps(60, 7), 9u);
  EXPECT_EQ(LightProfile::vsyncs_for_fps(60, 0), 60u);

  // These four points pin the adaptive rate: a slow profile can be raised (2 to 4) as well as a
  // fast one lowered.
  EXPECT_EQ(prof(2, 10, 1, 1).adaptive_unique_fps(6.0f), 4);
  EXPECT_EQ(prof(12, 10, 1, 1).adaptive_unique_fps(5.0f), 12);
  EXPECT_EQ(prof(12, 10, 1, 1).adaptive_unique_fps(4.0f), 7);
  EXPECT_EQ(prof(12, 10, 1, 1).adaptive_unique_fps(3.49f), 5);
}

TEST(LightProfile, CustomIsClamped) {
  // The arguments are version, grid width, grid height and fps. The version clamps to 8..20, each
  // grid side to 1..2, and fps to 4..30, so (3, 0, 9, 2) becomes v8, 1 x 2 at 4 fps.
  EXPECT_EQ(LightProfile::custom(3, 0, 9, 2), prof(4, 8, 1, 2));
  EXPECT_EQ(LightProfile::custom(40, 2, 1, 99), prof(30, 20, 2, 1));
  EXPECT_EQ(LightProfile::custom(9, 1, 1, 5), prof(5, 9, 1, 1));
}
