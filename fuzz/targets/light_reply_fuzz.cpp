// LightReply::parse on any bytes: never crashes, and an accepted reply is within its ranges and
// writes back to the same bytes. The first 30 bytes are parsed as given (so a wrong checksum is
// met) and again with their checksum made right (so the checks behind it are). Every further
// 31 bytes are one more reply, after a byte that says how long after the last it was read and
// how much the sender showed, fed with the rest to a LightStepper: whatever it hears, its profile
// stays on its steps, within its limits and at its version.

#include <algorithm>

#include "fuzz_support.hpp"
#include "quillmere/crc32c.hpp"
#include "quillmere/light_reply.hpp"
#include "quillmere/light_stepper.hpp"

using namespace quillmere;

namespace {

std::optional<LightReply> checked_parse(ByteView b) {
  auto r = LightReply::parse(b);
  if (!r) {
    (void)r.error().display();
    return std::nullopt;
  }
  fuzz::check(b.size() == kReplySize, "accepted a reply of the wrong size");
  fuzz::check((r->state == ReplyState::Done) == (r->held == LightReply::kHeldWhole),
              "whole without done, or done without whole");
  fuzz::check(r->held <= LightReply::kHeldWhole, "held out of range");
  fuzz::check(r->camera_fps_tenths <= LightReply::kMaxRateTenths &&
                  r->reader_fps_tenths <= LightReply::kMaxRateTenths,
              "rate out of range");
  fuzz::check(r->to_bytes() == Bytes(b.begin(), b.end()), "reply round trip");
  return *r;
}

Bytes with_right_crc(ByteView b) {
  Bytes out(b.begin(), b.end());
  if (out.size() == kReplySize)
    store_le<std::uint32_t>(&out[26], crc32c(ByteView(out).first(26)));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView in(data, size);
  const ByteView first = in.first(std::min(size, kReplySize));
  (void)checked_parse(first);
  const auto reply = checked_parse(with_right_crc(first));
  if (!reply || size <= kReplySize) return 0;

  Digest transfer{};
  std::copy(reply->digest_prefix.begin(), reply->digest_prefix.end(), transfer.begin());
  const StepLimits limits{2, 3, 5, 24};
  const LightProfile start{12, 20, 2, 1, QrEcc::L};
  LightStepper stepper(transfer, start, limits);
  double now = 0;
  for (ByteView rest = in.subspan(kReplySize); rest.size() >= kReplySize + 1;
       rest = rest.subspan(kReplySize + 1)) {
    now += (rest[0] & 0x0F) * 0.25;
    const auto r = checked_parse(with_right_crc(rest.subspan(1, kReplySize)));
    if (!r) continue;
    const LightProfile p = stepper.profile();
    const float shown = static_cast<float>(rest[0] >> 4) * p.unique_fps;
    (void)stepper.take(*r, Shown{static_cast<float>(p.unique_fps), shown}, now);
    const LightProfile& q = stepper.profile();
    fuzz::check(r->is_about(transfer) || q == p, "another transfer's reply moved the rate");
    fuzz::check(q.qr_version == 20 && q.ecc == QrEcc::L, "version or level changed");
    fuzz::check(q.grid_w >= 1 && q.grid_w <= 2 && q.grid_h >= 1 && q.grid_h <= 3,
                "grid out of limits");
    fuzz::check(q.unique_fps >= 5 && q.unique_fps <= 24 &&
                    std::ranges::count(LightStepper::kFpsSteps, q.unique_fps) == 1,
                "frame rate off its steps");
    fuzz::check(!stepper.done() || stepper.last_reply()->state == ReplyState::Done,
                "done without a done reply");
  }
  return 0;
}
