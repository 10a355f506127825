// Object encoder: per source block, the intermediate symbols are solved once at creation; source
// packets are the block's symbols and repair packets are LT-encoded on demand.

#include <fmt/format.h>

#include <cstring>
#include <new>

#include "quillmere/raptorq.hpp"
#include "raptorq/code_params.hpp"
#include "raptorq/solver.hpp"
#include "raptorq/sub_blocks.hpp"

namespace quillmere::raptorq {

namespace {

// Everything kept for one source block after creation: its layout, the code parameters chosen from
// its K, the K source symbols that source packets copy out, and the L intermediate symbols from
// which repair symbols are LT-encoded.
struct EncodedBlock {
  BlockLayout layout;
  CodeParams cp;
  SymbolBuffer source;        // K rows
  SymbolBuffer intermediate;  // L rows
};

// Builds one packet with the SBN in byte 0 and the low 24 bits of the ESI big-endian in bytes 1 to
// 3, followed by the t symbol bytes after the payload ID; split_packet reads the same layout back.
// For example, ESI 0x012345 is written as bytes 01 23 45.
Bytes make_packet(std::uint8_t sbn, std::uint32_t esi, const std::uint8_t* symbol, std::size_t t) {
  Bytes p(kPayloadIdSize + t);
  p[0] = sbn;
  p[1] = static_cast<std::uint8_t>(esi >> 16);
  p[2] = static_cast<std::uint8_t>(esi >> 8);
  p[3] = static_cast<std::uint8_t>(esi);
  std::memcpy(p.data() + kPayloadIdSize, symbol, t);
  return p;
}

}  // namespace

// Shared by create and every accessor. The blocks vector is indexed by SBN, so blocks[i] is source
// block i in the order block_layouts returns them.
struct Encoder::Impl {
  Oti oti;
  std::vector<EncodedBlock> blocks;
};

Encoder::Encoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Encoder::Encoder(Encoder&&) noexcept = default;
Encoder& Encoder::operator=(Encoder&&) noexcept = default;
Encoder::~Encoder() = default;

// Fails early if no OTI can be derived for the size. Otherwise every block's intermediate symbols
// are solved here, so create carries the whole solving cost and later packet calls only read.
// Running out of memory anywhere in the loop is reported as PayloadTooLarge.
Result<Encoder> Encoder::create(ByteView data, std::uint16_t max_symbol_size) {
  auto oti = Oti::derive(data.size(), max_symbol_size);
  if (!oti) return fail(oti.error());
  try {
    auto impl = std::make_unique<Impl>();
    impl->oti = *oti;
    const std::size_t t = oti->symbol_size;
    for (const BlockLayout& layout : block_layouts(*oti)) {
      EncodedBlock b;
      b.layout = layout;
      b.cp = CodeParams::for_source_symbols(layout.source_symbols);
      const std::uint32_t k = layout.source_symbols;
      b.source = SymbolBuffer(k, t, SymbolBuffer::uninitialized);
      block_to_symbols(*oti, k, data.subspan(layout.offset, layout.length), b.source);

      // The K' symbols of ISIs 0..K'-1: the source symbols, then zero padding.
      const std::vector<std::uint8_t> zero(t, 0);
      // Example: K = 7 with K' = 10 gives ISIs 0..9, where rows 7, 8 and 9 all point at the single
      // zero row; that row must outlive the solve call below.
      std::vector<std::uint32_t> isis(b.cp.k_prime);
      std::vector<const std::uint8_t*> rows(b.cp.k_prime);
      for (std::uint32_t i = 0; i < b.cp.k_prime; ++i) {
        isis[i] = i;
        rows[i] = i < k ? b.source.row(i) : zero.data();
      }
      b.intermediate = SymbolBuffer(b.cp.l, t, SymbolBuffer::uninitialized);
      if (!solve(b.cp, isis, rows, b.intermediate))
        return fail(err::InvalidFountainPacket{"encoder: singular constraint matrix"});
      impl->blocks.push_back(std::move(b));
    }
    return Encoder(std::move(impl));
  } catch (const std::bad_alloc&) {
    return fail(err::PayloadTooLarge{data.size(), 0});
  }
}

const Oti& Encoder::oti() const {
  return impl_->oti;
}

// An SBN past the last block yields 0, both here and in extended_source_symbols, rather than an
// error.
std::uint32_t Encoder::source_symbols(std::uint8_t sbn) const {
  return sbn < impl_->blocks.size() ? impl_->blocks[sbn].layout.source_symbols : 0;
}

std::uint32_t Encoder::extended_source_symbols(std::uint8_t sbn) const {
  return sbn < impl_->blocks.size() ? impl_->blocks[sbn].cp.k_prime : 0;
}

std::vector<Bytes> Encoder::source_packets(std::uint8_t sbn) const {
  std::vector<Bytes> out;
  if (sbn >= impl_->blocks.size()) return out;
  const EncodedBlock& b = impl_->blocks[sbn];
  out.reserve(b.layout.source_symbols);
  for (std::uint32_t i = 0; i < b.layout.source_symbols; ++i)
    out.push_back(make_packet(sbn, i, b.source.row(i), b.source.width()));
  return out;
}

// ESIs below K copy a source symbol; ESIs from K' up to kMaxEsi are repair symbols computed from
// the intermediate symbols on each call. With K = 7 and K' = 10, ESI 3 is a source symbol, ESI 8
// is rejected and ESI 10 is LT-encoded as ISI 10.
Result<Bytes> Encoder::packet(std::uint8_t sbn, std::uint32_t esi) const {
  if (sbn >= impl_->blocks.size())
    return fail(err::InvalidFountainPacket{fmt::format("source block {} out of range", sbn)});
  if (esi > kMaxEsi)
    return fail(err::InvalidFountainPacket{fmt::format("encoding symbol id {} out of range", esi)});
  const EncodedBlock& b = impl_->blocks[sbn];
  const std::uint32_t k = b.layout.source_symbols;
  const std::size_t t = b.source.width();
  if (esi < k) return make_packet(sbn, esi, b.source.row(esi), t);
  // Repair symbols are numbered by their internal symbol ID, as the reference codec (raptorq
  // 1.x) does: ESI X >= K' is ISI X, and K..K'-1 would name padding symbols.
  if (esi < b.cp.k_prime)
    return fail(err::InvalidFountainPacket{
        fmt::format("encoding symbol id {} names a padding symbol", esi)});
  // Same header as make_packet, but lt_encode writes the symbol in place instead of it being
  // copied.
  Bytes p(kPayloadIdSize + t);
  p[0] = sbn;
  p[1] = static_cast<std::uint8_t>(esi >> 16);
  p[2] = static_cast<std::uint8_t>(esi >> 8);
  p[3] = static_cast<std::uint8_t>(esi);
  lt_encode(b.cp, b.intermediate, esi, p.data() + kPayloadIdSize);
  return p;
}

}  // namespace quillmere::raptorq
