// The receiver's fountain decoder, its packet half: packet checks, symbols buffered before the
// first header, the hand-off to the RaptorQ decoder and the digest check of the result. Headers
// and the change from one transfer to another are in decoder_headers.cpp.

#include <algorithm>
#include <cstring>
#include <iterator>

#include "light/decoder_state.hpp"
#include "quillmere/crc32c.hpp"
#include "quillmere/light_profile.hpp"

namespace quillmere {

namespace {

Error invalid(const char* reason) {
  return err::InvalidFountainPacket{reason};
}

}  // namespace

FountainDecoder::FountainDecoder() = default;
FountainDecoder::FountainDecoder(FountainDecoder&&) noexcept = default;
FountainDecoder& FountainDecoder::operator=(FountainDecoder&&) noexcept = default;
FountainDecoder::~FountainDecoder() = default;

Result<FountainDecoder::Outcome> FountainDecoder::push(ByteView p) {
  try {
    if (result_) return Done{*result_};
    const std::size_t n = p.size();
    if (n < kPacketOverhead) {
      saturating_bump(rejected_);
      return fail(invalid("truncated"));
    }
    if (std::memcmp(p.data(), "QMF1", 4) != 0) {
      saturating_bump(rejected_);
      return fail(invalid("magic"));
    }
    if (p[4] != 1) {
      saturating_bump(rejected_);
      return fail(invalid("version"));
    }
    if (load_le<std::uint32_t>(p.data() + n - 4) != crc32c(p.first(n - 4))) {
      saturating_bump(damaged_);
      return Damaged{};
    }
    saturating_bump(ok_);
    saturating_bump<std::uint64_t>(bytes_accepted_, n);

    const ByteView body = p.subspan(6, n - kPacketOverhead);
    switch (p[5]) {
      case 0:
        return push_header(body);
      case 1:
        return push_symbol(body);
      default:
        return fail(invalid("packet type"));
    }
  } catch (const std::bad_alloc&) {
    return fail(invalid("out of memory"));
  }
}

Result<FountainDecoder::Outcome> FountainDecoder::push_symbol(ByteView body) {
  if (body.size() < 4) return fail(invalid("short symbol"));
  const std::size_t size = body.size() - 4;
  if (other_ && size == other_->header.symbol_size) {
    // The other transfer's symbol, or at the same size one nobody can tell apart: kept for the
    // other, never given to the transfer in force, which a stranger's symbol would spoil.
    if (other_->keep(body)) saturating_bump(quiet_codes_);
    return Pending{};
  }
  if (header_) {
    if (size != header_->symbol_size) return fail(invalid("symbol size"));
    heard_current();
  }
  const std::uint32_t id = load_be<std::uint32_t>(body.data());
  if (!seen_.insert(id).second) return Pending{};
  saturating_bump<std::uint64_t>(fresh_);
  if (!rq_) {
    if (waiting_.size() < kMaxWaiting) waiting_.emplace_back(body.begin(), body.end());
    return Pending{};
  }
  auto fed = feed(body);
  if (!fed) seen_.erase(id);
  return fed;
}

Result<FountainDecoder::Outcome> FountainDecoder::feed(ByteView encoding_packet) {
  // A symbol the decoder cannot place (block or ESI out of range) is ignored: it cannot help.
  rq_->decoder.push(encoding_packet);
  if (!rq_->decoder.complete()) return Pending{};
  return finish(rq_->decoder.take_data());
}

Result<FountainDecoder::Outcome> FountainDecoder::finish(Bytes rebuilt) {
  if (rebuilt.size() != header_->transfer_length) return fail(err::HostileFountain{});
  if (blake3_hash(rebuilt) == header_->hash) {
    result_ = std::move(rebuilt);
    return Done{*result_};
  }
  // Some symbol was not what the header promised: start this transfer again from nothing.
  seen_.clear();
  auto fresh = raptorq::Decoder::create(ByteView(header_->oti));
  if (!fresh) return fail(err::HostileFountain{});
  rq_ = std::make_unique<raptorq_detail::DecoderState>(std::move(*fresh));
  return fail(err::HashMismatch{});
}

float FountainDecoder::progress() const {
  if (result_) return 1.0f;
  if (!header_) return 0.0f;
  const float k = static_cast<float>(std::max<std::uint32_t>(header_->source_symbols, 1));
  return std::min(static_cast<float>(seen_.size()) / k, 0.99f);
}

std::pair<std::uint32_t, std::uint32_t> FountainDecoder::scan_grid() {
  if (header_)
    return {std::max<std::uint32_t>(header_->grid_w, 1),
            std::max<std::uint32_t>(header_->grid_h, 1)};
  // No header yet: one code, two side by side (the grid of the faster speeds on most windows; a
  // 2 x 2 frame reads as well under that guess) and the paper page's 3 x 2, in turn. A frame of
  // small codes read as one code is shrunk until its modules are under two pixels; and three
  // guesses never fall into step with the header, which comes every 8 frames: with two, every
  // header frame of a stream read frame by frame met the same guess.
  static constexpr std::pair<std::uint32_t, std::uint32_t> kGuesses[] = {{1, 1}, {2, 1}, {3, 2}};
  static_assert(kLightHeaderPeriod % std::size(kGuesses) != 0);
  return kGuesses[scans_++ % std::size(kGuesses)];
}

}  // namespace quillmere
