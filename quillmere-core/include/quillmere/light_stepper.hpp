#pragma once
// The sender's half of replies: from the receiver's replies and what this screen showed, the
// rate of codes to show next, and whether the receiver is done.
//
// The QR version and level never change (the symbol size must not change mid-transfer). The
// codes per frame and the distinct frames per second step up while the receiver reads nearly
// everything shown (at least kNearlyAll of the codes shown, summed over the last kUpAfter
// replies) and down when it reads much less (below kMuchLess in each of the last kDownAfter
// replies), one step at a time, within the grid the window allows and the frame rates of
// StepLimits:
// - up: the frame rate first, while the receiver's camera and reader have room for the next one
//   (a camera at least twice and a reader at least 1.5 times the frame rate); else the grid;
// - down: the frame rate when the receiver's camera or reader is short of those margins at the
//   rate shown; else the grid (codes are missed though every frame is seen: they are too small
//   or blurred); the other one when that one is already at its least.
// After a step, replies younger than kSettleSecs still describe the rate before it and only count
// for "done". A rate stepped down from is not tried again for kRetrySecs. Replies with a gap of
// kSilenceSecs between them start counting afresh, and when replies stop coming nothing changes:
// the sender holds its rate. A pure value: the caller feeds it what its camera read and applies
// the profile it gives.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "quillmere/hash.hpp"
#include "quillmere/light_profile.hpp"
#include "quillmere/light_reply.hpp"

namespace quillmere {

// What the window allows at the transfer's version.
struct StepLimits {
  std::uint8_t grid_w = 1;  // the most codes across and down a frame
  std::uint8_t grid_h = 1;
  std::uint16_t min_fps = 4;
  std::uint16_t max_fps = 30;  // lower it when the codes are drawn small

  // The grid the window was fitted with (LightSpeed::fit_screen) as the most, 4..30 frames per
  // second (the custom profile's range).
  static StepLimits for_fitted(const LightProfile& fitted);
};

// What this screen showed over the last second, measured by the sender.
struct Shown {
  float frames_per_sec = 0;  // distinct frames
  float codes_per_sec = 0;   // symbol codes among them (header codes not counted)
};

class LightStepper {
 public:
  enum class Step : std::uint8_t {
    Ignored,  // about another transfer, or the same reply read again
    Held,     // taken; the rate stays
    Up,
    Down,
    Done,  // the receiver has everything: stop sending
  };

  static constexpr std::array<std::uint16_t, 10> kFpsSteps = {4, 5, 6, 8, 10, 12, 15, 20, 24, 30};
  static constexpr float kNearlyAll = 0.9f;
  static constexpr float kMuchLess = 0.6f;
  static constexpr std::size_t kUpAfter = 2;
  static constexpr std::size_t kDownAfter = 2;
  static constexpr double kSettleSecs = 2.0;
  static constexpr double kRetrySecs = 20.0;
  static constexpr double kSilenceSecs = 3.0;
  static constexpr float kCameraMargin = 2.0f;
  static constexpr float kReaderMargin = 1.5f;

  // `start` is snapped onto the steps within the limits: the largest grid of the chain
  // (1 x 1, 2 x 1, 2 x 2, 3 x 2, ...) with no more codes, the largest frame rate step not above
  // its rate. profile() gives the result from the start.
  LightStepper(const Digest& transfer, const LightProfile& start, const StepLimits& limits);

  // One reply, read at `now_secs` (any steady clock), while this screen showed `shown`.
  Step take(const LightReply& reply, const Shown& shown, double now_secs);

  const LightProfile& profile() const { return profile_; }
  bool done() const { return done_; }
  // Whether replies are coming: one was taken within kSilenceSecs before now.
  bool hearing(double now_secs) const;
  const std::optional<LightReply>& last_reply() const { return last_; }

 private:
  struct Rung {
    std::size_t grid = 0;  // index into grids_
    std::size_t fps = 0;   // index into kFpsSteps
  };

  // Codes read over codes shown, summed over the last `n` replies counted; none before `n`.
  std::optional<float> share_of_last(std::size_t n) const;
  Step step_up(const LightReply& reply, double now);
  Step step_down(const LightReply& reply, const Shown& shown, double now);
  Step move_to(Rung to, Step kind, double now);
  bool blocked(Rung r, double now) const;

  Digest transfer_{};
  std::vector<std::pair<std::uint8_t, std::uint8_t>> grids_;  // the chain, fewest codes first
  std::size_t lo_ = 0, hi_ = 0;  // the frame rate steps within the limits
  Rung at_;
  LightProfile profile_;
  std::optional<LightReply> last_;
  std::optional<double> last_heard_;
  double settle_until_ = 0;
  std::optional<Rung> failed_;  // the last rung stepped down from, and until when it is avoided
  double failed_until_ = 0;
  // Codes read and codes shown of the replies counted since the last step, the newest last.
  std::vector<std::pair<float, float>> counted_;
  bool done_ = false;
};

}  // namespace quillmere
