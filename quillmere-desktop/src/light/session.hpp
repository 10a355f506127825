#pragma once
// The codes on this screen: one fountain stream paced against the display refresh, a frame built
// and rasterised only when it changes.

#include <chrono>
#include <cstdint>

#include "quillmere/bytes.hpp"
#include "quillmere/error.hpp"
#include "quillmere/light.hpp"
#include "quillmere/light_profile.hpp"
#include "quillmere/qr.hpp"

namespace quillmere::desktop {

class LightSendSession {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::uint32_t kModulePx = 4;

  // A session over the payload, held against a display of `refresh_hz`.
  static Result<LightSendSession> encode(ByteView payload, const LightProfile& profile,
                                         std::uint32_t refresh_hz);

  // One display repaint. True when the frame index moved on and a new frame is due.
  bool tick();
  // The frame now due, rasterised at 4 pixels per module.
  Result<RgbaImage> render() const;

  // A new refresh estimate.
  void set_refresh(std::uint32_t refresh_hz);
  // The codes are drawn with modules of this many physical pixels: small ones slow the rate.
  void adapt(float module_px, std::uint32_t refresh_hz);

  // Frames of the first pass (every source packet once), at least 1.
  std::uint64_t pass() const;
  bool first_pass_done() const { return frame_index >= pass(); }
  std::uint32_t percent() const;
  // Seconds until the first pass is complete, and payload kilobytes per second put on screen.
  float eta_left_secs() const { return eta_left_secs_at(elapsed()); }
  float kbps() const { return kbps_at(elapsed()); }
  float eta_left_secs_at(double elapsed_secs) const;
  float kbps_at(double elapsed_secs) const;

  const FountainStream& stream() const { return stream_; }
  const LightProfile& profile() const { return profile_; }

  Clock::time_point started;
  std::uint64_t repaints = 0;
  std::uint64_t frame_index = 0;
  std::uint32_t vsyncs_held = 1;
  std::uint32_t frame_repaints = 0;

 private:
  LightSendSession(FountainStream stream, LightProfile profile)
      : stream_(std::move(stream)), profile_(profile) {}
  double elapsed() const;

  FountainStream stream_;
  LightProfile profile_;
};

}  // namespace quillmere::desktop
