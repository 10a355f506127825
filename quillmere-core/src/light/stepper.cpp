// The sender's rate from the receiver's replies (the rule is in light_stepper.hpp).

#include <algorithm>

#include "quillmere/light_stepper.hpp"

namespace quillmere {

namespace {

// 1 x 1, 2 x 1, 2 x 2, 3 x 2, ...: a column, then a row, while both may grow; then whichever
// still may. Ends at the most the window allows.
std::vector<std::pair<std::uint8_t, std::uint8_t>> grid_chain(std::uint8_t most_w,
                                                              std::uint8_t most_h) {
  std::vector<std::pair<std::uint8_t, std::uint8_t>> out{{1, 1}};
  std::uint8_t w = 1, h = 1;
  for (;;) {
    if (w <= h && w < most_w)
      ++w;
    else if (h < most_h)
      ++h;
    else if (w < most_w)
      ++w;
    else
      break;
    out.emplace_back(w, h);
  }
  return out;
}

// Whether the receiver's camera and reader keep up with `fps` distinct frames per second. A rate
// the reply does not know (0) sets no bound.
bool keeps_up(const LightReply& r, float fps) {
  const bool camera =
      r.camera_fps_tenths == 0 || r.camera_fps() >= LightStepper::kCameraMargin * fps;
  const bool reader =
      r.reader_fps_tenths == 0 || r.reader_fps() >= LightStepper::kReaderMargin * fps;
  return camera && reader;
}

}  // namespace

StepLimits StepLimits::for_fitted(const LightProfile& fitted) {
  return StepLimits{std::max<std::uint8_t>(fitted.grid_w, 1),
                    std::max<std::uint8_t>(fitted.grid_h, 1), 4, 30};
}

LightStepper::LightStepper(const Digest& transfer, const LightProfile& start,
                           const StepLimits& limits)
    : transfer_(transfer),
      grids_(grid_chain(std::max<std::uint8_t>(limits.grid_w, 1),
                        std::max<std::uint8_t>(limits.grid_h, 1))),
      profile_(start) {
  const std::size_t n = kFpsSteps.size();
  while (lo_ + 1 < n && kFpsSteps[lo_] < limits.min_fps) ++lo_;
  hi_ = n - 1;
  while (hi_ > 0 && kFpsSteps[hi_] > limits.max_fps) --hi_;
  lo_ = std::min(lo_, hi_);

  const std::uint32_t codes = std::uint32_t{start.grid_w} * start.grid_h;
  for (std::size_t i = 0; i < grids_.size(); ++i)
    if (std::uint32_t{grids_[i].first} * grids_[i].second <= codes) at_.grid = i;
  at_.fps = lo_;
  for (std::size_t i = lo_; i <= hi_; ++i)
    if (kFpsSteps[i] <= start.unique_fps) at_.fps = i;
  profile_.grid_w = grids_[at_.grid].first;
  profile_.grid_h = grids_[at_.grid].second;
  profile_.unique_fps = kFpsSteps[at_.fps];
}

LightStepper::Step LightStepper::take(const LightReply& reply, const Shown& shown,
                                      double now_secs) {
  if (done_) return Step::Done;
  if (!reply.is_about(transfer_)) return Step::Ignored;
  // The receiver shows each reply for a while; the sender's camera reads it many times.
  if (last_ && *last_ == reply) return Step::Ignored;
  // After a silence, what came before says nothing about the channel now.
  if (!hearing(now_secs)) counted_.clear();
  last_ = reply;
  last_heard_ = now_secs;
  if (reply.state == ReplyState::Done) {
    done_ = true;
    return Step::Done;
  }
  if (reply.state == ReplyState::Restarted) {
    counted_.clear();
    return Step::Held;
  }
  if (now_secs < settle_until_ || !(shown.codes_per_sec > 0.0f)) return Step::Held;

  // The receiver's second and this screen's are not the same second: at a few codes a second
  // one count holds a code the other has yet to see (3 read of 4 shown, then 4 of 3). Summed
  // over the last replies, the codes even out: that decides a step up. A step down waits until
  // each of the last replies reads much less, so one bad second (a refocus, the frame a step
  // was made on) never costs the rate.
  counted_.emplace_back(static_cast<float>(reply.codes_read), shown.codes_per_sec);
  if (counted_.size() > std::max(kUpAfter, kDownAfter)) counted_.erase(counted_.begin());
  if (const auto up = share_of_last(kUpAfter); up && *up >= kNearlyAll)
    return step_up(reply, now_secs);
  if (counted_.size() >= kDownAfter &&
      std::all_of(counted_.end() - static_cast<std::ptrdiff_t>(kDownAfter), counted_.end(),
                  [](const auto& c) { return c.first < kMuchLess * c.second; }))
    return step_down(reply, shown, now_secs);
  return Step::Held;
}

std::optional<float> LightStepper::share_of_last(std::size_t n) const {
  if (counted_.size() < n) return std::nullopt;
  float read = 0, shown = 0;
  for (std::size_t i = counted_.size() - n; i < counted_.size(); ++i) {
    read += counted_[i].first;
    shown += counted_[i].second;
  }
  return read / shown;
}

LightStepper::Step LightStepper::step_up(const LightReply& reply, double now) {
  const Rung faster{at_.grid, at_.fps + 1};
  if (faster.fps <= hi_ && keeps_up(reply, kFpsSteps[faster.fps]) && !blocked(faster, now))
    return move_to(faster, Step::Up, now);
  const Rung wider{at_.grid + 1, at_.fps};
  if (wider.grid < grids_.size() && !blocked(wider, now)) return move_to(wider, Step::Up, now);
  return Step::Held;
}

LightStepper::Step LightStepper::step_down(const LightReply& reply, const Shown& shown,
                                           double now) {
  const float fps = shown.frames_per_sec > 0.0f ? shown.frames_per_sec : profile_.unique_fps;
  const bool can_slow = at_.fps > lo_, can_shrink = at_.grid > 0;
  Rung to = at_;
  if (can_slow && (!keeps_up(reply, fps) || !can_shrink))
    --to.fps;
  else if (can_shrink)
    --to.grid;
  else
    return Step::Held;  // already the slowest the limits allow
  failed_ = at_;
  failed_until_ = now + kRetrySecs;
  return move_to(to, Step::Down, now);
}

LightStepper::Step LightStepper::move_to(Rung to, Step kind, double now) {
  at_ = to;
  profile_.grid_w = grids_[to.grid].first;
  profile_.grid_h = grids_[to.grid].second;
  profile_.unique_fps = kFpsSteps[to.fps];
  settle_until_ = now + kSettleSecs;
  counted_.clear();
  return kind;
}

bool LightStepper::blocked(Rung r, double now) const {
  return failed_ && now < failed_until_ && r.grid >= failed_->grid && r.fps >= failed_->fps;
}

bool LightStepper::hearing(double now_secs) const {
  return last_heard_ && now_secs - *last_heard_ <= kSilenceSecs;
}

}  // namespace quillmere
