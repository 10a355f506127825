// The sender's fountain stream: one header packet, the source packets of every block built once,
// then repair packets computed on demand, grouped into displayed frames.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "quillmere/light.hpp"
#include "quillmere/raptorq.hpp"

namespace quillmere {

namespace raptorq_detail {
// Keeps the RaptorQ encoder behind a pointer in FountainStream, so packet() can make repair
// symbols long after create returns.
struct StreamEncoders {
  raptorq::Encoder encoder;
};
}  // namespace raptorq_detail

// The special members are defaulted here, where StreamEncoders is a complete type, which the
// unique_ptr deleter needs.
FountainStream::FountainStream() = default;
FountainStream::FountainStream(FountainStream&&) noexcept = default;
FountainStream& FountainStream::operator=(FountainStream&&) noexcept = default;
FountainStream::~FountainStream() = default;

Result<FountainStream> FountainStream::create(ByteView payload, const LightProfile& profile,
                                              std::uint32_t header_period) {
  try {
    if (payload.empty()) return fail(err::InvalidFountainPacket{"empty payload"});
    auto t = profile.recommended_symbol_size();
    if (!t) return fail(t.error());
    // The capacity is read without a check because recommended_symbol_size above made the same
    // qr_byte_capacity call and has already succeeded.
    const std::uint16_t capacity = *qr_byte_capacity(profile.qr_version, profile.ecc);

    auto enc = raptorq::Encoder::create(payload, *t);
    if (!enc) return fail(enc.error());
    if (enc->transfer_length() != payload.size())
      return fail(err::InvalidFountainPacket{"oti transfer_length"});

    FountainStream s;
    s.hash_ = blake3_hash(payload);
    s.transfer_length_ = payload.size();
    s.symbol_size_ = enc->symbol_size();
    s.oti_ = enc->oti_bytes();
    const std::uint64_t f = s.transfer_length_, sym = s.symbol_size_;
    // k is the number of source symbols, rounded up. 1000 bytes at 96 bytes per symbol give 11.
    const std::uint64_t k = sym == 0 ? 0 : (f + sym - 1) / sym;
    // Lengths of 2^40 or more are refused because the header's OTI keeps the transfer length in 40
    // bits. A k beyond 32 bits would not fit source_symbols.
    if (k == 0 || k > 0xFFFFFFFFull || k * sym < f || enc->source_blocks() == 0 ||
        f >= (1ull << 40))
      return fail(err::HostileFountain{});
    s.source_symbols_ = static_cast<std::uint32_t>(k);
    s.profile_ = profile;

    FountainHeader h;
    h.hash = s.hash_;
    h.transfer_length = f;
    h.oti = s.oti_;
    h.source_blocks = enc->source_blocks();
    h.sub_blocks = enc->sub_blocks();
    h.alignment = enc->alignment();
    h.source_symbols = s.source_symbols_;
    h.symbol_size = s.symbol_size_;
    h.unique_fps = profile.unique_fps;
    h.qr_version = profile.qr_version;
    h.grid_w = profile.grid_w;
    h.grid_h = profile.grid_h;
    h.ecc = profile.ecc;
    s.header_packet_ = wrap_packet(PacketType::Header, h.to_bytes());
    // The header must fit in one code, since it is shown as a packet of its own.
    if (s.header_packet_.size() > capacity)
      return fail(err::Qr{fmt::format("header packet {} exceeds QR capacity {}",
                                      s.header_packet_.size(), capacity)});

    // Source packets are laid out block after block in block order. block_symbols_ records each
    // block's K for the repair rounds in packet().
    for (std::uint8_t b = 0; b < enc->source_blocks(); ++b) {
      for (const Bytes& p : enc->source_packets(b))
        s.source_packets_.push_back(wrap_packet(PacketType::Symbol, p));
      s.block_symbols_.push_back(enc->source_symbols(b));
    }
    if (!s.source_packets_.empty() && s.source_packets_.front().size() > capacity)
      return fail(err::Qr{fmt::format("fountain packet {} exceeds QR capacity {}",
                                      s.source_packets_.front().size(), capacity)});
    // A period of 0 counts as 1, a header in every frame, which keeps the divisions in
    // frame_packets and pass_frames defined.
    s.header_period_ = std::max(header_period, 1u);
    s.encoders_ = std::make_unique<raptorq_detail::StreamEncoders>(std::move(*enc));
    return s;
  } catch (const std::bad_alloc&) {
    return fail(err::InvalidFountainPacket{"out of memory"});
  }
}

std::uint32_t FountainStream::slots_per_frame() const {
  return std::max<std::uint32_t>(std::uint32_t{profile_.grid_w} * profile_.grid_h, 1);
}

// Indices below the source count return the stored source packets. Past them, repair packets go
// round-robin over blocks: r % z picks the block and r / z the round, starting at the first ESI
// after the extended source symbols. With 2 blocks and 10 source packets, index 10 is block 0
// round 0, 11 is block 1 round 0, and 12 is block 0 round 1.
Bytes FountainStream::packet(std::uint64_t index) const {
  const std::uint64_t s = source_packets_.size();
  if (index < s) return source_packets_[index];
  const std::uint64_t z = block_symbols_.size();
  if (z == 0) return header_packet_;
  const std::uint64_t r = index - s;
  const auto block = static_cast<std::uint8_t>(r % z);
  const std::uint64_t kb = block_symbols_[block];
  const std::uint64_t kb_ext = encoders_->encoder.extended_source_symbols(block);
  // A block has at most 2^24 - K_b distinct repair symbols, so the round number cycles through
  // that many before repeating.
  const std::uint64_t span =
      std::max<std::uint64_t>(1, (1ull << 24) - std::min<std::uint64_t>(kb, 1ull << 24));
  std::uint64_t q = (r / z) % span;
  // Past the largest ESI the round wraps early, so that every index still names a valid symbol.
  if (kb_ext + q > raptorq::kMaxEsi) q %= std::max<std::uint64_t>(1, raptorq::kMaxEsi + 1 - kb_ext);
  auto p = encoders_->encoder.packet(block, static_cast<std::uint32_t>(kb_ext + q));
  // On an encoder failure the slot shows the header instead, so every frame still gets a full set
  // of packets.
  if (!p) return header_packet_;
  return wrap_packet(PacketType::Symbol, *p);
}

std::vector<Bytes> FountainStream::frame_packets(std::uint64_t k) const {
  const std::uint64_t slots = slots_per_frame();
  const std::uint64_t period = header_period_;
  std::vector<Bytes> out;
  out.reserve(slots);
  if (k % period == 0) out.push_back(header_packet_);
  // Header slots of frames 0..k-1 take no stream index.
  std::uint64_t g = k * slots - (k + period - 1) / period;
  while (out.size() < slots) out.push_back(packet(g++));
  return out;
}

Result<UniqueFrame> FountainStream::frame(std::uint64_t k) const {
  return unique_frame(frame_packets(k), profile_);
}

// Returns how many frames it takes to show every source packet once, counting the header slots.
std::uint64_t FountainStream::pass_frames() const {
  const std::uint64_t s = source_packets_.size();
  const std::uint64_t slots = slots_per_frame();
  const std::uint64_t period = header_period_;
  // One code per frame with a header in every frame carries no data at all.
  if (slots == 1 && period == 1 && s > 0) return UINT64_MAX;
  // Starts at the frame count without headers and grows until the header slots are paid for. With
  // 10 source packets, 4 slots and period 3, f = 3 gives 12 - 1 = 11 ≥ 10.
  std::uint64_t f = std::max<std::uint64_t>((s + slots - 1) / slots, 1);
  while (f * slots - (f + period - 1) / period < s) ++f;
  return f;
}

// A one-shot batch with a header in every frame, and a fixed list of source packets followed by
// repair packets.
Result<FountainBatch> encode_fountain(ByteView payload, const LightProfile& profile,
                                      float overhead) {
  auto stream = FountainStream::create(payload, profile, 1);
  if (!stream) return fail(stream.error());
  // A NaN or negative overhead counts as 0, and every block still gets at least 4 repair packets.
  const double m = std::isnan(overhead) ? 0.0 : std::max(0.0, double{overhead});
  std::uint64_t repair = 0;
  for (std::uint32_t kb : stream->block_symbols()) {
    // No block has more distinct repair symbols than 2^24 - K_b; asking for more is pointless.
    const double want = std::min(std::ceil(kb * m), double(1u << 24));
    repair += std::max<std::uint64_t>(4, static_cast<std::uint64_t>(want));
  }
  try {
    FountainBatch batch;
    batch.header_packet = stream->header_packet();
    batch.source_packet_count = stream->source_packets().size();
    const std::uint64_t total = batch.source_packet_count + repair;
    batch.packets.reserve(total);
    // Indices count up from 0, so the batch holds every source packet first, then the repair
    // packets in packet()'s round-robin order.
    for (std::uint64_t i = 0; i < total; ++i) batch.packets.push_back(stream->packet(i));
    batch.hash = stream->hash();
    batch.transfer_length = stream->transfer_length();
    batch.oti = stream->oti();
    batch.source_symbols = stream->source_symbols();
    batch.symbol_size = stream->symbol_size();
    batch.profile = profile;
    return batch;
  } catch (const std::bad_alloc&) {
    return fail(err::InvalidFountainPacket{"out of memory"});
  }
}

}  // namespace quillmere
