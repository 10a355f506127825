// The receiver's fountain decoder: packet checks, header learning, symbol buffering before the
// first header, and the hand-off to the RaptorQ decoder.

#include <algorithm>
#include <cstring>
#include <limits>

#include "quillmere/crc32c.hpp"
#include "quillmere/light.hpp"
#include "quillmere/raptorq.hpp"

namespace quillmere {

namespace raptorq_detail {
struct DecoderState {
  raptorq::Decoder decoder;
};
}  // namespace raptorq_detail

namespace {

template <typename T>
void bump(T& counter, T by = 1) {
  counter =
      counter > std::numeric_limits<T>::max() - by ? std::numeric_limits<T>::max() : counter + by;
}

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
      bump(rejected_);
      return fail(invalid("truncated"));
    }
    if (std::memcmp(p.data(), "QMF1", 4) != 0) {
      bump(rejected_);
      return fail(invalid("magic"));
    }
    if (p[4] != 1) {
      bump(rejected_);
      return fail(invalid("version"));
    }
    if (load_le<std::uint32_t>(p.data() + n - 4) != crc32c(p.first(n - 4))) {
      bump(damaged_);
      return Damaged{};
    }
    bump(ok_);
    bump<std::uint64_t>(bytes_accepted_, n);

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
  const std::uint32_t id = load_be<std::uint32_t>(body.data());
  if (!seen_.insert(id).second) return Pending{};

  auto accepted = [&]() -> Result<Outcome> {
    if (header_ && body.size() - 4 != header_->symbol_size) return fail(invalid("symbol size"));
    if (rq_) return feed(body);
    if (waiting_.size() < kMaxWaiting) waiting_.emplace_back(body.begin(), body.end());
    return Pending{};
  }();
  if (!accepted) seen_.erase(id);
  return accepted;
}

Result<FountainDecoder::Outcome> FountainDecoder::feed(ByteView encoding_packet) {
  // A symbol the decoder cannot place (block or ESI out of range) is ignored: it cannot help.
  rq_->decoder.push(encoding_packet);
  if (!rq_->decoder.complete()) return Pending{};
  return finish(rq_->decoder.take_data());
}

Status FountainDecoder::make_rq_decoder() {
  auto d = raptorq::Decoder::create(ByteView(header_->oti));
  if (!d) return fail(err::HostileFountain{});
  rq_ = std::make_unique<raptorq_detail::DecoderState>(std::move(*d));
  return {};
}

Result<FountainDecoder::Outcome> FountainDecoder::push_header(ByteView body) {
  auto parsed = FountainHeader::from_bytes(body);
  if (!parsed) return fail(parsed.error());
  if (header_ && *header_ == *parsed) return Pending{};
  // Refused before anything is set aside for it, and without disturbing a transfer in progress.
  if (parsed->transfer_length > kMaxTransferLength) return fail(err::HostileFountain{});
  auto decoder = raptorq::Decoder::create(ByteView(parsed->oti));
  if (!decoder) return fail(err::HostileFountain{});

  if (header_) {
    // The sender has started another transfer: nothing learnt so far belongs to it.
    waiting_.clear();
    seen_.clear();
  }
  header_ = *parsed;
  rq_ = std::make_unique<raptorq_detail::DecoderState>(std::move(*decoder));

  std::vector<Bytes> waiting = std::move(waiting_);
  waiting_.clear();
  Result<Outcome> outcome = Pending{};
  for (const Bytes& w : waiting) {
    if (w.size() - 4 != header_->symbol_size) {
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

Result<FountainDecoder::Outcome> FountainDecoder::finish(Bytes rebuilt) {
  if (rebuilt.size() != header_->transfer_length) return fail(err::HostileFountain{});
  if (blake3_hash(rebuilt) == header_->hash) {
    result_ = std::move(rebuilt);
    return Done{*result_};
  }
  // Some symbol was not what the header promised: start this transfer again from nothing.
  seen_.clear();
  if (auto made = make_rq_decoder(); !made) return fail(made.error());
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
  // No header yet: alternate between one code and the paper page's 3 x 2.
  const bool odd = (scans_++ & 1) != 0;
  return odd ? std::pair<std::uint32_t, std::uint32_t>{3, 2}
             : std::pair<std::uint32_t, std::uint32_t>{1, 1};
}

}  // namespace quillmere
