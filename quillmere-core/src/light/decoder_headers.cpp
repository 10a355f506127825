// The receiver's fountain decoder, its header half: learning the transfer from its header,
// keeping it when the same transfer is shown another way, and the rule by which another transfer
// takes over (see FountainDecoder in light.hpp).

#include <algorithm>
#include <utility>

#include "light/decoder_state.hpp"

namespace quillmere {

Result<FountainDecoder::Outcome> FountainDecoder::push_header(ByteView body) {
  auto parsed = FountainHeader::from_bytes(body);
  if (!parsed) return fail(parsed.error());
  if (header_ && header_->same_transfer(*parsed)) {
    header_ = *parsed;  // perhaps at another rate or grid, which scan_grid follows
    heard_current();
    return Pending{};
  }
  // Refused before anything is set aside for it, and without disturbing a transfer in progress.
  if (parsed->transfer_length > kMaxTransferLength || !raptorq::Oti::from_bytes(parsed->oti))
    return fail(err::HostileFountain{});
  if (!header_) return install(*parsed, std::exchange(waiting_, {}));
  return sighted(*parsed);
}

Result<FountainDecoder::Outcome> FountainDecoder::sighted(const FountainHeader& h) {
  if (other_ && other_->header.same_transfer(h)) {
    other_->header = h;
    // Fewer new codes since the last sighting than one frame of its grid holds: the same
    // showing, caught again in another camera frame.
    const std::uint32_t frame_codes = std::max(std::uint32_t{h.grid_w} * h.grid_h, 1u);
    if (quiet_codes_ - other_->quiet_at_sighting < frame_codes) return Pending{};
    other_->sightings = std::min(other_->sightings + 1, kSwitchSightings);
  } else {
    // The first sighting, or a third transfer: that one starts counting afresh.
    other_ = std::make_unique<Other>();
    other_->header = h;
  }
  saturating_bump(quiet_codes_);
  other_->quiet_at_sighting = quiet_codes_;
  const std::uint64_t codes = std::max(std::uint32_t{header_->grid_w} * header_->grid_h, 1u);
  if (other_->sightings < kSwitchSightings || quiet_codes_ < kQuietFrames * codes) return Pending{};
  // The other keeps coming and the transfer in force has gone quiet: the sender in view is
  // another one now. What was kept aside for it is all it has so far.
  std::unique_ptr<Other> next = std::move(other_);
  seen_ = std::move(next->ids);
  return install(next->header, std::move(next->aside));
}

Result<FountainDecoder::Outcome> FountainDecoder::install(const FountainHeader& h,
                                                          std::vector<Bytes> symbols) {
  auto decoder = raptorq::Decoder::create(ByteView(h.oti));
  if (!decoder) return fail(err::HostileFountain{});
  header_ = h;
  rq_ = std::make_unique<raptorq_detail::DecoderState>(std::move(*decoder));
  other_.reset();
  quiet_codes_ = 0;
  waiting_.clear();

  Result<Outcome> outcome = Pending{};
  for (const Bytes& w : symbols) {
    if (w.size() - 4 != h.symbol_size) {
      // Not of this transfer; its ID must not hide the real symbol when that arrives.
      seen_.erase(load_be<std::uint32_t>(w.data()));
      continue;
    }
    if (!outcome || std::holds_alternative<Done>(*outcome)) continue;
    outcome = feed(w);
  }
  if (!outcome) return outcome;
  return result_ ? Result<Outcome>(Done{*result_}) : Result<Outcome>(Pending{});
}

void FountainDecoder::heard_current() {
  quiet_codes_ = 0;
  other_.reset();
}

}  // namespace quillmere
