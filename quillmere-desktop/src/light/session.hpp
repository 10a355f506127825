#pragma once
// The codes on this screen: one fountain stream paced against the display refresh, a frame built
// and rasterised only when it changes. The grid and the frame rate may change while it shows
// (`retarget`): the stream goes on from the next packet, and the next frame starts with a header
// that announces the new look. The QR version, and so the symbol size, never changes.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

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
  // Shows the transfer with another grid and frame rate from the next frame on. Qr "the QR
  // version cannot change" for another version or level.
  Status retarget(const LightProfile& profile, std::uint32_t refresh_hz);

  // The packets of displayed frame k (k not before the last retarget): a header first in every
  // header period of the current look, then the stream where the frames before left it.
  std::vector<Bytes> frame_packets(std::uint64_t k) const;
  // The symbol codes of frame k: its codes less the header.
  std::uint32_t symbol_codes(std::uint64_t k) const;
  // Stream packets shown in frames before k.
  std::uint64_t packets_before(std::uint64_t k) const;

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
  const Bytes& header_packet() const { return header_; }
  // The module size the codes were last drawn with, once known.
  std::optional<float> module_px() const { return module_px_; }

  Clock::time_point started;
  std::uint64_t repaints = 0;
  std::uint64_t frame_index = 0;
  std::uint32_t vsyncs_held = 1;
  std::uint32_t frame_repaints = 0;

 private:
  LightSendSession(FountainStream stream, LightProfile profile)
      : stream_(std::move(stream)), profile_(profile), header_(stream_.header_packet()) {}
  double elapsed() const;

  FountainStream stream_;
  LightProfile profile_;
  Bytes header_;
  // Where the current look began: its first frame and the stream packet it showed first.
  std::uint64_t look_frame_ = 0;
  std::uint64_t look_packet_ = 0;
  std::optional<float> module_px_;
};

// What this screen showed over the last second: distinct frames, and the symbol codes among them
// (headers not counted), as the sender's half of replies compares them with what was read.
class ShownMeter {
 public:
  using Clock = std::chrono::steady_clock;
  void frame(Clock::time_point at, std::uint32_t symbol_codes);
  // Frames and codes of the second before `now`.
  std::pair<float, float> last_second(Clock::time_point now) const;

 private:
  std::deque<std::pair<Clock::time_point, std::uint32_t>> frames_;
};

}  // namespace quillmere::desktop
