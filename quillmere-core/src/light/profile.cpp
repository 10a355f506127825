/*
 * Chooses and describes the settings of a light transfer: QR version, ECC level, grid of codes per
 * frame and distinct frames per second. Each named speed maps to a fixed profile through nominal,
 * or to a profile fitted to a screen size through fit_screen. For fitting, best_grid searches grid
 * shapes, and Max also tries several QR versions and keeps the one with the best bytes_per_sec
 * estimate. Profiles pack into one 64-bit word and back, and the helpers derive symbol size,
 * throughput and how many vsyncs each frame is held.
 */
#include <algorithm>
#include <array>
#include <cmath>

#include "quillmere/light_profile.hpp"
#include "quillmere/text.hpp"

namespace quillmere {

// Bits 0-15 hold fps, 16-23 the version, 24-31 grid_w, 32-39 grid_h and 40-47 the ECC byte.
std::uint64_t LightProfile::pack() const {
  return std::uint64_t{unique_fps} | std::uint64_t{qr_version} << 16 | std::uint64_t{grid_w} << 24 |
         std::uint64_t{grid_h} << 32 | std::uint64_t{static_cast<std::uint8_t>(ecc)} << 40;
}

// Only the low two bits of the ECC byte are read back.
LightProfile LightProfile::unpack(std::uint64_t w) {
  return LightProfile{static_cast<std::uint16_t>(w), static_cast<std::uint8_t>(w >> 16),
                      static_cast<std::uint8_t>(w >> 24), static_cast<std::uint8_t>(w >> 32),
                      static_cast<QrEcc>((w >> 40) & 3)};
}

// Out-of-range values are pulled in rather than refused. Example: custom(30, 5, 0, 2) gives
// version 20, a 2 x 1 grid and 4 fps, because any fps below 5 becomes 4 and any version below 9
// becomes 8.
LightProfile LightProfile::custom(std::uint32_t qr_version, std::uint32_t grid_w,
                                  std::uint32_t grid_h, std::uint32_t unique_fps) {
  auto grid = [](std::uint32_t g) { return static_cast<std::uint8_t>(std::clamp(g, 1u, 2u)); };
  return LightProfile{static_cast<std::uint16_t>(unique_fps < 5 ? 4 : std::min(unique_fps, 30u)),
                      static_cast<std::uint8_t>(qr_version < 9 ? 8 : std::min(qr_version, 20u)),
                      grid(grid_w), grid(grid_h), QrEcc::L};
}

// Keeps 14 bytes of each code for packet overhead and rounds the rest down to a multiple of 8. A
// capacity of 271 gives (271 - 14) / 8 * 8 = 256. Any capacity under 22 fails.
Result<std::uint16_t> LightProfile::recommended_symbol_size() const {
  auto cap = qr_byte_capacity(qr_version, ecc);
  if (!cap) return fail(cap.error());
  if (*cap < 14 + 8) return fail(err::Qr{"QR too small for a symbol"});
  return static_cast<std::uint16_t>((*cap - 14) / 8 * 8);
}

// Slots per frame, minus the share of a slot the header takes, times symbol size times fps.
// Example: a 2 x 2 grid, a header every 4 frames, 256-byte symbols and 12 fps give (4 - 0.25) *
// 256 * 12 = 11520 bytes per second. A failed symbol size yields 0.
float LightProfile::bytes_per_sec(std::uint32_t header_period) const {
  auto t = recommended_symbol_size();
  if (!t) return 0.0f;
  float slots = static_cast<float>(grid_w) * static_cast<float>(grid_h) -
                1.0f / static_cast<float>(std::max(header_period, 1u));
  return std::max(slots, 0.0f) * static_cast<float>(*t) *
         static_cast<float>(std::max<std::uint16_t>(unique_fps, 1));
}

// Rounds up, so 60 Hz at 12 fps holds each frame for 5 vsyncs and at 7 fps for 9. Zero inputs
// count as 1, and the result is at least 1.
std::uint32_t LightProfile::vsyncs_for_fps(std::uint32_t refresh_hz, std::uint32_t fps) {
  std::uint32_t rate = std::max(refresh_hz, 1u), f = std::max(fps, 1u);
  return std::max(1u, (rate + f - 1) / f);
}

std::uint32_t LightProfile::vsyncs_held(std::uint32_t refresh_hz) const {
  return vsyncs_for_fps(refresh_hz, unique_fps);
}

// Small modules set the rate to 5 or 7 whatever unique_fps is. Otherwise the configured rate is
// used, but never below 4.
std::uint16_t LightProfile::adaptive_unique_fps(float module_px) const {
  if (module_px < 3.5f) return 5;
  if (module_px < 5.0f) return 7;
  return std::max<std::uint16_t>(unique_fps, 4);
}

// The text is trimmed and lowercased before matching. "dense" is an extra name for Turbo, and
// anything else must equal a key().
std::optional<LightSpeed> LightSpeed::from_name(std::string_view text) {
  const std::string t = ascii_lower(trim_ws(text));
  if (t == "dense") return Turbo;
  return from_key(t);
}

std::optional<LightSpeed> LightSpeed::from_key(std::string_view key) {
  for (LightSpeed speed : kLightSpeeds)
    if (speed.key() == key) return speed;
  return std::nullopt;
}

// A name that matches no speed falls back to Reliable.
LightSpeed LightSpeed::parse(std::string_view text) {
  return from_name(text).value_or(Reliable);
}

std::string_view LightSpeed::key() const {
  static constexpr std::string_view k[] = {"reliable", "balanced", "turbo", "max"};
  // Masking with 3 keeps the index inside the four entries.
  return k[v_ & 3];
}

std::string_view LightSpeed::label() const {
  static constexpr std::string_view k[] = {"Reliable", "Balanced", "Turbo", "Max"};
  return k[v_ & 3];
}

std::string_view LightSpeed::description() const {
  // Max's entry is empty; its text comes from the Screen overload below.
  static constexpr std::string_view k[] = {
      "Any camera, even hand-held", "About 2.5x faster. Prop the phone",
      "About 15x faster. Steady camera, close to the screen", ""};
  return k[v_ & 3];
}

std::string_view LightSpeed::description(Screen where) const {
  if (v_ != Max) return description();
  return where == Screen::Send
             ? "The whole window becomes codes. Steady camera, close to a bright screen"
             : "The whole screen becomes code. Hold still, 20-30 cm";
}

// Fields are in the order fps, version, grid_w, grid_h, ECC. Reliable falls through to 10 fps,
// version 10 and a single code.
LightProfile LightSpeed::nominal() const {
  switch (v_) {
    case Balanced:
      return {12, 16, 1, 1, QrEcc::L};
    case Turbo:
      return {12, 20, 2, 2, QrEcc::L};
    case Max:
      return {10, 25, 2, 2, QrEcc::L};
    case Reliable:
      break;
  }
  return {10, 10, 1, 1, QrEcc::L};
}

namespace {

// Bounds a grid search: most_codes caps cols * rows.
struct GridLimits {
  std::uint32_t most_codes;
  float size_factor;  // least module size of a grid, as a fraction of a lone code's
  float max_ratio;    // largest window-to-module ratio
};

struct Grid {
  std::uint8_t cols = 1, rows = 1;
};

// The grid of codes of one version that fits the area best: most codes, then largest modules.
Grid best_grid(std::uint8_t version, float w, float h, const GridLimits& lim) {
  // n is the width of one code in modules (version 10 gives 57), and m1 is the module size of a
  // lone code with four quiet modules on each side. In a grid each code takes n + 4 modules plus 4
  // across the whole row or column. Example at 1920 x 1080, version 20, Turbo limits: a 2 x 2 grid
  // gets 5.24 px modules, a ratio of 366 > 270, so it is skipped. A 2 x 1 grid gets 9.32 px (ratio
  // 206) and wins.
  const float n = 4.0f * version + 17.0f;
  const float m1 = std::min(w, h) / (n + 8.0f);
  const float least = lim.size_factor * m1;
  Grid best;
  std::uint32_t best_codes = 0;
  float best_r = 0.0f;
  // Shapes up to 6 x 6 are tried. A lone code is exempt from the size_factor floor, and if no
  // shape passes, the result stays 1 x 1.
  for (std::uint32_t c = 1; c <= 6; ++c) {
    for (std::uint32_t r = 1; r <= 6; ++r) {
      const std::uint32_t codes = c * r;
      if (codes > lim.most_codes) continue;
      const float module = std::min(w / (static_cast<float>(c) * (n + 4.0f) + 4.0f),
                                    h / (static_cast<float>(r) * (n + 4.0f) + 4.0f));
      if (module < 1.0f) continue;
      if (codes >= 2 && module < least) continue;
      if (std::max(w, h) / module > lim.max_ratio) continue;
      if (codes > best_codes || (codes == best_codes && module > best_r)) {
        best = Grid{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(r)};
        best_codes = codes;
        best_r = module;
      }
    }
  }
  return best;
}

}  // namespace

// Zero sizes count as one pixel so the divisions in best_grid stay finite.
LightProfile LightSpeed::fit_screen(std::uint32_t width, std::uint32_t height) const {
  const float w = static_cast<float>(std::max(width, 1u));
  const float h = static_cast<float>(std::max(height, 1u));
  auto with_grid = [](std::uint16_t fps, std::uint8_t version, Grid g) {
    return LightProfile{fps, version, g.cols, g.rows, QrEcc::L};
  };
  switch (v_) {
    case Reliable:
      return with_grid(10, 10, best_grid(10, w, h, {2, 0.8f, 165.0f}));
    case Balanced:
      return with_grid(12, 16, best_grid(16, w, h, {3, 0.7f, 205.0f}));
    case Turbo:
      return with_grid(12, 20, best_grid(20, w, h, {6, 0.45f, 270.0f}));
    case Max:
      break;
  }
  // Max tries each version here with up to 12 codes and no module floor, and allows a longer ratio
  // when the screen is taller than wide. Only a strictly higher rate replaces the best, so on a
  // tie the earlier, smaller version stays.
  static constexpr std::array<std::uint8_t, 7> kMaxVersions = {12, 14, 15, 17, 20, 22, 25};
  const GridLimits lim{12, 0.0f, w > h ? 270.0f : 420.0f};
  LightProfile best;
  float best_rate = -1.0f;
  for (std::uint8_t v : kMaxVersions) {
    LightProfile p = with_grid(10, v, best_grid(v, w, h, lim));
    float rate = p.bytes_per_sec(kLightHeaderPeriod);
    if (rate > best_rate) {
      best = p;
      best_rate = rate;
    }
  }
  return best;
}

}  // namespace quillmere
