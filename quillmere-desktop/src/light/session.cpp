#include "light/session.hpp"

#include <algorithm>
#include <limits>

namespace quillmere::desktop {

Result<LightSendSession> LightSendSession::encode(ByteView payload, const LightProfile& profile,
                                                  std::uint32_t refresh_hz) {
  auto stream = FountainStream::create(payload, profile, kLightHeaderPeriod);
  if (!stream) return std::unexpected(stream.error());
  LightSendSession s(std::move(*stream), profile);
  s.set_refresh(refresh_hz);
  s.started = Clock::now();
  return s;
}

bool LightSendSession::tick() {
  ++repaints;
  ++frame_repaints;
  if (frame_repaints < vsyncs_held) return false;
  frame_repaints = 0;
  ++frame_index;
  return true;
}

Result<RgbaImage> LightSendSession::render() const {
  auto frame = stream_.frame(frame_index);
  if (!frame) return std::unexpected(frame.error());
  return raster_unique_frame(*frame, kModulePx);
}

void LightSendSession::set_refresh(std::uint32_t refresh_hz) {
  vsyncs_held = std::max<std::uint32_t>(1, profile_.vsyncs_held(refresh_hz));
}

void LightSendSession::adapt(float module_px, std::uint32_t refresh_hz) {
  const std::uint16_t fps = profile_.adaptive_unique_fps(module_px);
  vsyncs_held = std::max<std::uint32_t>(1, LightProfile::vsyncs_for_fps(refresh_hz, fps));
}

std::uint64_t LightSendSession::pass() const {
  return std::clamp<std::uint64_t>(stream_.pass_frames(), 1,
                                   std::numeric_limits<std::uint32_t>::max());
}

std::uint32_t LightSendSession::percent() const {
  const std::uint64_t p = pass();
  if (frame_index >= p) return 100;
  return static_cast<std::uint32_t>(frame_index * 100 / p);
}

double LightSendSession::elapsed() const {
  return std::chrono::duration<double>(Clock::now() - started).count();
}

float LightSendSession::eta_left_secs_at(double elapsed_secs) const {
  const std::uint64_t p = pass();
  if (frame_index >= p) return 0;
  const double rate = static_cast<double>(frame_index) / std::max(elapsed_secs, 0.001);
  return static_cast<float>(static_cast<double>(p - frame_index) / std::max(rate, 0.1));
}

float LightSendSession::kbps_at(double elapsed_secs) const {
  if (stream_.source_packets().empty()) return 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t n = frame_index;
  for (std::uint64_t f : {std::uint64_t{profile_.grid_w}, std::uint64_t{profile_.grid_h},
                          std::uint64_t{stream_.source_packets().front().size()}}) {
    n = (f != 0 && n > kMax / f) ? kMax : n * f;
  }
  return static_cast<float>(static_cast<double>(n) / std::max(elapsed_secs, 0.001) / 1024.0);
}

}  // namespace quillmere::desktop
