// The sender's rate stepping, driven by scripted replies of a simulated receiver.

#include "quillmere/light_stepper.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

using namespace quillmere;
using Step = LightStepper::Step;

namespace {

const Digest kTransfer = blake3_hash(as_bytes("the transfer"));

LightProfile prof(std::uint8_t w, std::uint8_t h, std::uint16_t fps) {
  return LightProfile{fps, 20, w, h, QrEcc::L};
}

float codes_per_sec(const LightProfile& p) {
  return static_cast<float>(p.unique_fps) * (static_cast<float>(p.grid_w * p.grid_h) - 0.125f);
}

Shown shown_by(const LightProfile& p) {
  return Shown{static_cast<float>(p.unique_fps), codes_per_sec(p)};
}

// A receiver that reads this share of the symbol codes shown, with these camera and reader rates.
struct Receiver {
  std::function<float(const LightProfile&)> share = [](const LightProfile&) { return 1.0f; };
  float camera_fps = 30;
  float reader_fps = 30;
};

// The sender's loop: a new reply every half second, about what the sender shows now.
struct Loop {
  explicit Loop(LightStepper s) : stepper(std::move(s)) {}

  LightStepper stepper;
  double now = 0;
  std::uint16_t number = 0;
  std::vector<std::pair<double, Step>> steps;  // every Up and Down, with its time

  LightReply reply(const Receiver& rx, ReplyState state = ReplyState::Reading) {
    const float read = rx.share(stepper.profile()) * codes_per_sec(stepper.profile());
    return LightReply::from_figures(state, kTransfer, ++number, 0.5f,
                                    static_cast<std::uint32_t>(std::lround(read)), 0, rx.camera_fps,
                                    rx.reader_fps);
  }
  Step take(const LightReply& r) {
    const Step s = stepper.take(r, shown_by(stepper.profile()), now);
    if (s == Step::Up || s == Step::Down) steps.emplace_back(now, s);
    return s;
  }
  void run(double secs, const Receiver& rx) {
    for (const double end = now + secs; now < end; now += 0.5) take(reply(rx));
  }
};

}  // namespace

TEST(LightStepper, CleanChannelStepsUpFromASlowStart) {
  struct Case {
    const char* what;
    Receiver rx;
    LightProfile top;  // where it settles
  } cases[] = {
      // The frame rate first, up to half the camera's rate; then more codes per frame.
      {"camera-bound", {}, prof(2, 2, 15)},
      // A reader at 18 frames a second keeps up with 12 (1.5 times), not 15.
      {"reader-bound", {.reader_fps = 18}, prof(2, 2, 12)},
      {"fast camera", {.camera_fps = 60, .reader_fps = 60}, prof(2, 2, 30)},
  };
  for (const auto& c : cases) {
    Loop loop{LightStepper(kTransfer, prof(1, 1, 5), {2, 2, 4, 30})};
    ASSERT_EQ(loop.stepper.profile(), prof(1, 1, 5)) << c.what;
    loop.run(90, c.rx);
    EXPECT_EQ(loop.stepper.profile(), c.top) << c.what;
    ASSERT_FALSE(loop.steps.empty()) << c.what;
    for (const auto& [t, s] : loop.steps) EXPECT_EQ(s, Step::Up) << c.what << " at " << t;
    // Each step waits for the replies about the rate before it: two after settling.
    for (std::size_t i = 1; i < loop.steps.size(); ++i)
      EXPECT_GE(loop.steps[i].first - loop.steps[i - 1].first, LightStepper::kSettleSecs + 0.5);
  }
  // The order of the climb for the camera-bound receiver.
  Loop loop{LightStepper(kTransfer, prof(1, 1, 5), {2, 2, 4, 30})};
  std::vector<LightProfile> seen;
  for (int i = 0; i < 180; ++i) {
    loop.run(0.5, Receiver{});
    if (seen.empty() || !(seen.back() == loop.stepper.profile()))
      seen.push_back(loop.stepper.profile());
  }
  const std::vector<LightProfile> want = {prof(1, 1, 5),  prof(1, 1, 6),  prof(1, 1, 8),
                                          prof(1, 1, 10), prof(1, 1, 12), prof(1, 1, 15),
                                          prof(2, 1, 15), prof(2, 2, 15)};
  EXPECT_EQ(seen, want);
}

// At a few codes a second the receiver's second and the sender's hold different codes: a
// receiver that reads every code replies 3 of the 4 just shown, then 4 of 3, and so on. Counted
// reply by reply that is never "nearly all" twice in a row; summed, it is all.
TEST(LightStepper, CountsOutOfStepWithTheScreenStillStepUp) {
  LightStepper stepper(kTransfer, prof(1, 1, 4), {2, 2, 4, 30});
  double now = 0;
  std::uint16_t number = 0;
  Step last = Step::Held;
  for (int i = 0; i < 6 && last == Step::Held; ++i, now += 1) {
    const bool odd = i % 2 == 1;
    const LightReply r = LightReply::from_figures(ReplyState::Reading, kTransfer, ++number, 0.3f,
                                                  odd ? 4 : 3, 0, 20, 20);
    last = stepper.take(r, Shown{4, odd ? 3.0f : 4.0f}, now);
  }
  EXPECT_EQ(last, Step::Up);
  EXPECT_EQ(stepper.profile(), prof(1, 1, 5));

  // A step down waits for every one of the last replies to read much less: one bad second
  // between good ones (a refocus) costs nothing, two in a row step down.
  LightStepper steady(kTransfer, prof(2, 1, 8), {2, 2, 4, 30});
  const auto read = [&](std::uint32_t codes) {
    now += 1;
    return steady.take(
        LightReply::from_figures(ReplyState::Reading, kTransfer, ++number, 0.3f, codes, 0, 30, 30),
        Shown{8, 16}, now);
  };
  EXPECT_EQ(read(13), Step::Held);  // 81 %
  EXPECT_EQ(read(3), Step::Held);   // 19 %: summed with the one before, 50 %
  EXPECT_EQ(read(13), Step::Held);
  EXPECT_EQ(read(4), Step::Held);
  EXPECT_EQ(read(5), Step::Down);
  EXPECT_EQ(steady.profile(), prof(1, 1, 8));

  // The same evening out does not hide a receiver that misses a code in every second.
  LightStepper lossy(kTransfer, prof(1, 1, 4), {2, 2, 4, 30});
  for (int i = 0; i < 12; ++i, now += 1) {
    const LightReply r = LightReply::from_figures(ReplyState::Reading, kTransfer, ++number, 0.3f,
                                                  i % 2 ? 2 : 3, 0, 20, 20);
    EXPECT_EQ(lossy.take(r, Shown{4, i % 2 ? 3.0f : 4.0f}, now), Step::Held) << i;
  }
}

TEST(LightStepper, LossyChannelStepsDown) {
  // Every frame is seen (the camera and reader keep up) but more than 24 codes a second are
  // mostly missed: codes too small for this camera. The grid shrinks first.
  Receiver small_codes;
  small_codes.share = [](const LightProfile& p) { return codes_per_sec(p) <= 24 ? 0.97f : 0.4f; };
  Loop loop{LightStepper(kTransfer, prof(2, 2, 15), {2, 2, 4, 30})};
  loop.run(10, small_codes);
  ASSERT_GE(loop.steps.size(), 2u);
  EXPECT_EQ(loop.steps[0].second, Step::Down);
  EXPECT_EQ(loop.steps[1].second, Step::Down);
  EXPECT_EQ(loop.stepper.profile(), prof(1, 1, 15));
  // It stays where the receiver reads nearly everything; the rate that failed is tried again
  // only after kRetrySecs, and given up again.
  double readable = 0, total = 0;
  for (int i = 0; i < 240; ++i) {
    loop.run(0.5, small_codes);
    total += 0.5;
    if (codes_per_sec(loop.stepper.profile()) <= 24) readable += 0.5;
  }
  EXPECT_GE(readable / total, 0.85);
  for (std::size_t i = 2; i + 1 < loop.steps.size(); ++i) {
    if (loop.steps[i].second == Step::Up) {
      EXPECT_GE(loop.steps[i].first - loop.steps[i - 1].first, LightStepper::kRetrySecs);
    }
  }

  // A reader that cannot keep up with the frame rate: the frame rate comes down, not the grid.
  Receiver slow_reader;
  slow_reader.reader_fps = 10;
  slow_reader.share = [](const LightProfile& p) { return 10.0f >= 1.5f * p.unique_fps ? 1 : 0.5f; };
  Loop slow{LightStepper(kTransfer, prof(1, 1, 15), {2, 2, 4, 30})};
  std::vector<LightProfile> seen = {slow.stepper.profile()};
  for (int i = 0; i < 120; ++i) {
    slow.run(0.5, slow_reader);
    if (!(seen.back() == slow.stepper.profile())) seen.push_back(slow.stepper.profile());
  }
  // Then more codes per frame at the rate it reads every frame at.
  const std::vector<LightProfile> want = {prof(1, 1, 15), prof(1, 1, 12), prof(1, 1, 10),
                                          prof(1, 1, 8),  prof(1, 1, 6),  prof(2, 1, 6),
                                          prof(2, 2, 6)};
  EXPECT_EQ(seen, want);

  // A receiver that reads almost nothing ends at the slowest the limits allow, and stays.
  Receiver blind;
  blind.share = [](const LightProfile&) { return 0.1f; };
  Loop worst{LightStepper(kTransfer, prof(2, 1, 12), {2, 2, 5, 30})};
  worst.run(120, blind);
  EXPECT_EQ(worst.stepper.profile(), prof(1, 1, 5));
}

TEST(LightStepper, SilenceHoldsTheRate) {
  Loop loop{LightStepper(kTransfer, prof(1, 1, 8), {2, 2, 4, 30})};
  loop.run(5, Receiver{});
  const LightProfile before = loop.stepper.profile();
  EXPECT_TRUE(loop.stepper.hearing(loop.now));
  // No reply for a minute: nothing changes.
  loop.now += 60;
  EXPECT_FALSE(loop.stepper.hearing(loop.now));
  EXPECT_EQ(loop.stepper.profile(), before);
  // After the silence, one good reply is not yet two in a row.
  EXPECT_EQ(loop.take(loop.reply(Receiver{})), Step::Held);
  loop.now += 0.5;
  EXPECT_EQ(loop.take(loop.reply(Receiver{})), Step::Up);

  // A bad reply, a silence, a bad reply: not two in a row either.
  Receiver lossy;
  lossy.share = [](const LightProfile&) { return 0.2f; };
  loop.now += 10;
  EXPECT_EQ(loop.take(loop.reply(lossy)), Step::Held);
  loop.now += LightStepper::kSilenceSecs + 1;
  EXPECT_EQ(loop.take(loop.reply(lossy)), Step::Held);
  loop.now += 0.5;
  EXPECT_EQ(loop.take(loop.reply(lossy)), Step::Down);
  // And right after a step, replies still describe the rate before it.
  loop.now += 0.5;
  EXPECT_EQ(loop.take(loop.reply(lossy)), Step::Held);
  loop.now += 0.5;
  EXPECT_EQ(loop.take(loop.reply(lossy)), Step::Held);
}

TEST(LightStepper, DoneForeignAndRepeatedReplies) {
  Loop loop{LightStepper(kTransfer, prof(1, 1, 8), {2, 2, 4, 30})};
  loop.now = 10;
  // The same good reply read many times counts once: no step.
  const LightReply good = loop.reply(Receiver{});
  EXPECT_EQ(loop.take(good), Step::Held);
  for (int i = 0; i < 5; ++i) {
    loop.now += 0.2;
    EXPECT_EQ(loop.take(good), Step::Ignored);
  }
  // A receiver that started over (a digest mismatch) says nothing about the rate.
  loop.now += 0.5;
  EXPECT_EQ(loop.take(loop.reply(Receiver{}, ReplyState::Restarted)), Step::Held);
  loop.now += 0.5;
  EXPECT_EQ(loop.take(loop.reply(Receiver{})), Step::Held);
  // Another transfer's receiver, even when done, is not this one's.
  const LightReply foreign = LightReply::from_figures(
      ReplyState::Done, blake3_hash(as_bytes("another")), 1, 1, 0, 0, 30, 30);
  EXPECT_EQ(loop.take(foreign), Step::Ignored);
  EXPECT_FALSE(loop.stepper.done());
  // This one's done: the sending ends, for good.
  const LightProfile before = loop.stepper.profile();
  loop.now += 0.5;
  EXPECT_EQ(loop.take(loop.reply(Receiver{}, ReplyState::Done)), Step::Done);
  EXPECT_TRUE(loop.stepper.done());
  loop.now += 0.5;
  EXPECT_EQ(loop.take(loop.reply(Receiver{})), Step::Done);
  EXPECT_EQ(loop.stepper.profile(), before);
  EXPECT_EQ(loop.stepper.last_reply()->state, ReplyState::Done);
}

TEST(LightStepper, StartIsSnappedIntoTheLimits) {
  struct Case {
    LightProfile start;
    StepLimits limits;
    LightProfile snapped;
  } cases[] = {
      {prof(3, 2, 13), {2, 2, 4, 20}, prof(2, 2, 12)},
      {prof(1, 2, 12), {2, 2, 4, 30}, prof(2, 1, 12)},  // as many codes, on the chain
      {prof(1, 1, 2), {2, 2, 5, 30}, prof(1, 1, 5)},
      {prof(6, 1, 40), {6, 1, 4, 30}, prof(6, 1, 30)},
      {prof(2, 2, 10), {0, 0, 31, 2}, prof(1, 1, 4)},  // nonsense limits: the least there is
  };
  for (const auto& c : cases) {
    LightStepper s(kTransfer, c.start, c.limits);
    EXPECT_EQ(s.profile(), c.snapped)
        << int(c.start.grid_w) << "x" << int(c.start.grid_h) << "@" << c.start.unique_fps;
  }
  // Limits from a fitted profile: its grid as the most, the custom range of frame rates.
  const StepLimits fitted = StepLimits::for_fitted(LightProfile{12, 20, 3, 2, QrEcc::L});
  EXPECT_EQ(fitted.grid_w, 3);
  EXPECT_EQ(fitted.grid_h, 2);
  EXPECT_EQ(fitted.min_fps, 4);
  EXPECT_EQ(fitted.max_fps, 30);
  // A wide window's grids, climbed in order: 1 x 1, 2 x 1, 2 x 2, 3 x 2.
  Loop loop{LightStepper(kTransfer, prof(1, 1, 12), fitted)};
  Receiver rx;
  rx.camera_fps = rx.reader_fps = 24;  // no room above 12 frames a second
  std::vector<std::pair<int, int>> grids;
  for (int i = 0; i < 120; ++i) {
    loop.run(0.5, rx);
    const std::pair<int, int> g{loop.stepper.profile().grid_w, loop.stepper.profile().grid_h};
    if (grids.empty() || grids.back() != g) grids.push_back(g);
  }
  const std::vector<std::pair<int, int>> want = {{1, 1}, {2, 1}, {2, 2}, {3, 2}};
  EXPECT_EQ(grids, want);
  EXPECT_EQ(loop.stepper.profile().qr_version, 20);
  EXPECT_EQ(loop.stepper.profile().unique_fps, 12);
}
