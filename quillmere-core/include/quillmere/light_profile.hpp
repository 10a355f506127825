#pragma once
// Speed profiles: the QR version, level, grid of codes and frame rate a transfer by codes uses,
// fitted to the sending window, and the small calculations built on a profile.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "quillmere/error.hpp"
#include "quillmere/qr.hpp"

namespace quillmere {

// Largest payload sent by codes, normally and with the raised cap setting.
inline constexpr std::uint64_t kLightPayloadCap = 33'554'432;
inline constexpr std::uint64_t kLightPayloadRaisedCap = 134'217'728;
// A header packet takes one slot in every this many frames of a stream on the screen.
inline constexpr std::uint32_t kLightHeaderPeriod = 8;

struct LightProfile {
  std::uint16_t unique_fps = 10;  // distinct frames of codes per second
  std::uint8_t qr_version = 10;
  std::uint8_t grid_w = 1;  // codes across one frame
  std::uint8_t grid_h = 1;  // codes down one frame
  QrEcc ecc = QrEcc::L;

  // One 64-bit word, low byte first: unique_fps (16 bits), version, columns, rows, level.
  std::uint64_t pack() const;
  // Unpacks a word; a level byte above 3 is read as its low two bits.
  static LightProfile unpack(std::uint64_t word);

  // The custom profile of the settings, clamped to what the screen can carry: version 8..20,
  // columns and rows 1..2, 4..30 frames per second, level L.
  static LightProfile custom(std::uint32_t qr_version, std::uint32_t grid_w, std::uint32_t grid_h,
                             std::uint32_t unique_fps);

  // Symbol size T: (capacity - 14) rounded down to a multiple of 8.
  // Qr "version out of range" or "QR too small for a symbol".
  Result<std::uint16_t> recommended_symbol_size() const;
  // Payload bytes per second when one slot in every header_period frames carries the header;
  // 0 when no symbol fits.
  float bytes_per_sec(std::uint32_t header_period) const;
  // Display refreshes one distinct frame stays on screen.
  std::uint32_t vsyncs_held(std::uint32_t refresh_hz) const;
  static std::uint32_t vsyncs_for_fps(std::uint32_t refresh_hz, std::uint32_t fps);
  // Frame rate for codes drawn with modules of module_px physical pixels: slower when small.
  std::uint16_t adaptive_unique_fps(float module_px) const;

  bool operator==(const LightProfile&) const = default;
};

class LightSpeed {
 public:
  enum Value : std::uint8_t { Reliable = 0, Balanced = 1, Turbo = 2, Max = 3 };

  constexpr LightSpeed(Value v = Reliable) : v_(v) {}  // NOLINT: a speed is its value
  constexpr Value value() const { return v_; }
  constexpr operator Value() const { return v_; }  // NOLINT: switch and compare like an enum

  // Where a speed is described: the choice before sending or the default in the settings.
  enum class Screen : std::uint8_t { Send, Settings };

  // Trimmed, ASCII-lower-cased: "reliable", "balanced", "turbo"/"dense", "max"; nullopt for
  // anything else.
  static std::optional<LightSpeed> from_name(std::string_view text);
  // The speed whose key is exactly `key`; nullopt for anything else ("custom" among them).
  static std::optional<LightSpeed> from_key(std::string_view key);
  // As from_name; anything else is Reliable.
  static LightSpeed parse(std::string_view text);

  std::string_view key() const;          // settings text: "reliable", ...
  std::string_view label() const;        // "Reliable", ...
  std::string_view description() const;  // the words both screens show; empty for Max
  // The words a screen shows under the speed; only Max's differ between the two.
  std::string_view description(Screen where) const;

  // The profile this speed stands for when no window size is considered.
  LightProfile nominal() const;
  // The profile that fits an area of width x height physical pixels. Never fails.
  LightProfile fit_screen(std::uint32_t width, std::uint32_t height) const;

 private:
  Value v_;
};

// The four speeds, slowest first, as the screens list them.
inline constexpr std::array<LightSpeed, 4> kLightSpeeds = {
    LightSpeed::Reliable, LightSpeed::Balanced, LightSpeed::Turbo, LightSpeed::Max};

}  // namespace quillmere
