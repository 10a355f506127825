/*
 * Paces a fountain stream on screen. tick counts display repaints and moves frame_index on once
 * every vsyncs_held of them; render builds that frame from frame_packets. retarget records where
 * the current look began (look_frame_, look_packet_) so packets_before keeps counting stream
 * packets across grid changes, and pass, percent, eta and kbps are all derived from frame_index
 * against that count. ShownMeter keeps a rolling window of shown frames for rate reports.
 */
#include "light/session.hpp"

#include <algorithm>
#include <limits>

namespace quillmere::desktop {

Result<LightSendSession> LightSendSession::encode(ByteView payload, const LightProfile& profile,
                                                  std::uint32_t refresh_hz) {
  auto stream = FountainStream::create(payload, profile, kLightHeaderPeriod);
  if (!stream) return std::unexpected(stream.error());
  LightSendSession s(std::move(*stream), profile);
  // set_refresh reads profile_, so the session must exist before the hold is computed.
  s.set_refresh(refresh_hz);
  s.started = Clock::now();
  return s;
}

bool LightSendSession::tick() {
  ++repaints;
  ++frame_repaints;
  // With vsyncs_held 3, the first two repaints return false and the third advances the frame and
  // resets the counter.
  if (frame_repaints < vsyncs_held) return false;
  frame_repaints = 0;
  ++frame_index;
  return true;
}

Result<RgbaImage> LightSendSession::render() const {
  auto frame = unique_frame(frame_packets(frame_index), profile_);
  if (!frame) return std::unexpected(frame.error());
  return raster_unique_frame(*frame, kModulePx);
}

std::uint64_t LightSendSession::packets_before(std::uint64_t k) const {
  // Slots are at least 1, so a grid with a zero side still moves the stream on.
  const std::uint64_t slots =
      std::max<std::uint32_t>(std::uint32_t{profile_.grid_w} * profile_.grid_h, 1);
  const std::uint64_t period = stream_.header_period();
  // Example: 4 slots, header period 3, j = 5: frames j = 0 and j = 3 carry headers, so 5 * 4 - (5
  // + 2) / 3 = 20 - 2 = 18 stream packets precede frame k.
  const std::uint64_t j = k > look_frame_ ? k - look_frame_ : 0;
  // Header slots of the look's frames before k take no stream index.
  return look_packet_ + j * slots - (j + period - 1) / period;
}

std::uint32_t LightSendSession::symbol_codes(std::uint64_t k) const {
  const std::uint32_t slots =
      std::max<std::uint32_t>(std::uint32_t{profile_.grid_w} * profile_.grid_h, 1);
  const std::uint64_t j = k > look_frame_ ? k - look_frame_ : 0;
  // A frame whose offset from the look start is a multiple of the header period gives one slot to
  // the header.
  return j % stream_.header_period() == 0 ? slots - 1 : slots;
}

std::vector<Bytes> LightSendSession::frame_packets(std::uint64_t k) const {
  const std::uint64_t slots =
      std::max<std::uint32_t>(std::uint32_t{profile_.grid_w} * profile_.grid_h, 1);
  const std::uint64_t j = k > look_frame_ ? k - look_frame_ : 0;
  std::vector<Bytes> out;
  out.reserve(slots);
  // The header takes the first slot; the remaining slots continue the stream from
  // packets_before(k).
  if (j % stream_.header_period() == 0) out.push_back(header_);
  std::uint64_t g = packets_before(k);
  while (out.size() < slots) out.push_back(stream_.packet(g++));
  return out;
}

Status LightSendSession::retarget(const LightProfile& profile, std::uint32_t refresh_hz) {
  // A different version or ECC level would change the symbol size and capacity, which a session
  // keeps fixed.
  if (profile.qr_version != profile_.qr_version || profile.ecc != profile_.ecc)
    return fail(err::Qr{"the QR version cannot change"});
  // The header body sits between the packet's 6 leading bytes and its checksum.
  constexpr std::size_t kLead = 6;
  auto header =
      FountainHeader::from_bytes(ByteView(header_).subspan(kLead, header_.size() - kLead - 4));
  if (!header) return fail(header.error());
  header->unique_fps = profile.unique_fps;
  header->grid_w = profile.grid_w;
  header->grid_h = profile.grid_h;
  // The new look begins at the next frame, leaving the frame on screen as it was. look_packet_
  // must be computed before look_frame_ changes, since packets_before reads the old look.
  const std::uint64_t next = frame_index + 1;
  look_packet_ = packets_before(next);
  look_frame_ = next;
  profile_ = profile;
  header_ = wrap_packet(PacketType::Header, header->to_bytes());
  // Once a module size is known the adaptive rate replaces the profile's plain refresh-based hold.
  if (module_px_)
    adapt(*module_px_, refresh_hz);
  else
    set_refresh(refresh_hz);
  return {};
}

void LightSendSession::set_refresh(std::uint32_t refresh_hz) {
  vsyncs_held = std::max<std::uint32_t>(1, profile_.vsyncs_held(refresh_hz));
}

void LightSendSession::adapt(float module_px, std::uint32_t refresh_hz) {
  module_px_ = module_px;
  const std::uint16_t fps = profile_.adaptive_unique_fps(module_px);
  vsyncs_held = std::max<std::uint32_t>(1, LightProfile::vsyncs_for_fps(refresh_hz, fps));
}

std::uint64_t LightSendSession::pass() const {
  // Before any retarget the stream's own pass length is used, clamped into 1 to UINT32_MAX.
  if (look_frame_ == 0)
    return std::clamp<std::uint64_t>(stream_.pass_frames(), 1,
                                     std::numeric_limits<std::uint32_t>::max());
  // After a retarget: the frame by which the source packets have all been shown.
  const std::uint64_t s = stream_.source_packets().size();
  // If every source packet had been shown before the retarget, the pass ended by the look's first
  // frame.
  if (look_packet_ >= s) return look_frame_;
  const std::uint64_t slots =
      std::max<std::uint32_t>(std::uint32_t{profile_.grid_w} * profile_.grid_h, 1);
  // One slot that holds only headers never shows a stream packet, so the search below could not
  // end.
  if (slots == 1 && stream_.header_period() == 1) return std::numeric_limits<std::uint32_t>::max();
  // The estimate ignores header slots and so starts low; the loop steps forward until enough
  // packets have been shown.
  std::uint64_t f = look_frame_ + (s - look_packet_) / slots;
  while (packets_before(f) < s) ++f;
  return std::min<std::uint64_t>(f, std::numeric_limits<std::uint32_t>::max());
}

std::uint32_t LightSendSession::percent() const {
  const std::uint64_t p = pass();
  if (frame_index >= p) return 100;
  // With pass 200 and frame_index 50 this gives 25.
  return static_cast<std::uint32_t>(frame_index * 100 / p);
}

double LightSendSession::elapsed() const {
  return std::chrono::duration<double>(Clock::now() - started).count();
}

float LightSendSession::eta_left_secs_at(double elapsed_secs) const {
  const std::uint64_t p = pass();
  if (frame_index >= p) return 0;
  // Rate is frames per second so far, with elapsed floored at 1 ms and rate at 0.1 frames per
  // second: at frame 0 the estimate is pass * 10 seconds rather than infinite.
  const double rate = static_cast<double>(frame_index) / std::max(elapsed_secs, 0.001);
  return static_cast<float>(static_cast<double>(p - frame_index) / std::max(rate, 0.1));
}

float LightSendSession::kbps_at(double elapsed_secs) const {
  if (stream_.source_packets().empty()) return 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t n = frame_index;
  for (std::uint64_t f : {std::uint64_t{profile_.grid_w}, std::uint64_t{profile_.grid_h},
                          std::uint64_t{stream_.source_packets().front().size()}}) {
    // frame_index is multiplied by grid width, grid height and the first source packet's size,
    // saturating at the uint64 maximum instead of wrapping.
    n = (f != 0 && n > kMax / f) ? kMax : n * f;
  }
  return static_cast<float>(static_cast<double>(n) / std::max(elapsed_secs, 0.001) / 1024.0);
}

void ShownMeter::frame(Clock::time_point at, std::uint32_t symbol_codes) {
  frames_.emplace_back(at, symbol_codes);
  // Entries more than two seconds older than the newest are dropped; last_second needs only one
  // second of them.
  while (!frames_.empty() && at - frames_.front().first > std::chrono::seconds(2))
    frames_.pop_front();
}

std::pair<float, float> ShownMeter::last_second(Clock::time_point now) const {
  float frames = 0, codes = 0;
  for (const auto& [at, n] : frames_) {
    // Entries after now are skipped, so an earlier now counts only frames up to it.
    if (now - at > std::chrono::seconds(1) || at > now) continue;
    frames += 1;
    codes += static_cast<float>(n);
  }
  return {frames, codes};
}

}  // namespace quillmere::desktop
