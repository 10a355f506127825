// Parameter derivation (RFC 6330 section 4.3), the 12-byte OTI and source-block partitioning.

#include <fmt/format.h>

#include "quillmere/raptorq.hpp"
#include "raptorq/tables.hpp"

namespace quillmere::raptorq {

namespace {

// Wraps an OTI field error as InvalidFountainPacket, with "oti " prefixed to the message.
std::unexpected<Error> bad_oti(std::string_view what) {
  return fail(err::InvalidFountainPacket{fmt::format("oti {}", what)});
}

// Rounds up; for example, ceil_div(10, 3) = 4.
std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) {
  return (a + b - 1) / b;
}

// KL(n): the largest K' whose sub-block of n sub-symbols still fits the working memory.
std::uint32_t kl(std::uint64_t ws, std::uint32_t al, std::uint32_t t, std::uint32_t n) {
  // The sub-symbol size in bytes is Al times ceil(T / (Al*n)), and ws divided by it is how many
  // sub-symbols fit. With Al = 8, T = 1024 and n = 1, that size is 1024 bytes.
  return largest_k_prime_at_most(ws / (al * ceil_div(t, std::uint64_t{al} * n)));
}

}  // namespace

// Splits i into j near-equal parts: count_large parts of ceil(i/j) and count_small parts of
// floor(i/j). For example, i = 10 and j = 3 give one part of 4 and two of 3; j must be nonzero.
Partition Partition::of(std::uint32_t i, std::uint32_t j) {
  Partition p;
  p.size_large = static_cast<std::uint32_t>(ceil_div(i, j));
  p.size_small = i / j;
  p.count_large = i - p.size_small * j;
  p.count_small = j - p.count_large;
  return p;
}

std::uint32_t Oti::total_source_symbols() const {
  return static_cast<std::uint32_t>(ceil_div(transfer_length, symbol_size));
}

Result<Oti> Oti::derive(std::uint64_t f, std::uint16_t max_symbol_size, std::uint64_t ws) {
  if (f == 0) return fail(err::InvalidFountainPacket{"empty payload"});
  if (f > kMaxTransferLength) return fail(err::HostileFountain{});
  // Alignment is 8 for maximum symbol sizes of 64 and up, and 1 below that. T is rounded down to a
  // multiple of it, so 1001 becomes 1000.
  const std::uint32_t al = max_symbol_size >= 64 ? 8 : 1;
  const std::uint32_t ss = al;  // sub-symbol size in units of Al
  const std::uint32_t t = max_symbol_size - max_symbol_size % al;
  if (t == 0) return bad_oti("symbol size");
  const std::uint64_t kt = ceil_div(f, t);
  // With the sub-symbol size fixed at Al units, N can be at most T/(Al*Al), for example 16 when T
  // = 1024 and Al = 8.
  const std::uint32_t n_max = t / (ss * al);
  const std::uint32_t kl_max = kl(ws, al, t, n_max);
  if (kl_max == 0) return bad_oti("working memory");
  // Z must fit the one-byte source block count, so more than 255 blocks are rejected.
  const std::uint64_t z = ceil_div(kt, kl_max);
  if (z > 255) return fail(err::HostileFountain{});
  std::uint32_t n = n_max;
  // Picks the smallest N whose KL still holds the largest block of ceil(Kt/Z) symbols, falling
  // back to N_max if none does.
  for (std::uint32_t i = 1; i <= n_max; ++i) {
    if (ceil_div(kt, z) <= kl(ws, al, t, i)) {
      n = i;
      break;
    }
  }
  Oti o;
  o.transfer_length = f;
  o.symbol_size = static_cast<std::uint16_t>(t);
  o.source_blocks = static_cast<std::uint8_t>(z);
  o.sub_blocks = static_cast<std::uint16_t>(n);
  o.alignment = static_cast<std::uint8_t>(al);
  return o;
}

OtiBytes Oti::to_bytes() const {
  OtiBytes b{};
  // The low 40 bits of the transfer length go big-endian into bytes 0 to 4. Byte 5 is written as
  // zero, and from_bytes never reads it.
  for (int i = 0; i < 5; ++i) b[i] = static_cast<std::uint8_t>(transfer_length >> (8 * (4 - i)));
  b[5] = 0;
  store_be<std::uint16_t>(&b[6], symbol_size);
  b[8] = source_blocks;
  store_be<std::uint16_t>(&b[9], sub_blocks);
  b[11] = alignment;
  return b;
}

Result<Oti> Oti::from_bytes(ByteView bytes) {
  if (bytes.size() != kOtiSize) return bad_oti("length");
  Oti o;
  for (int i = 0; i < 5; ++i) o.transfer_length = (o.transfer_length << 8) | bytes[i];
  o.symbol_size = load_be<std::uint16_t>(&bytes[6]);
  o.source_blocks = bytes[8];
  o.sub_blocks = load_be<std::uint16_t>(&bytes[9]);
  o.alignment = bytes[11];
  if (o.transfer_length == 0) return bad_oti("transfer length");
  if (o.transfer_length > kMaxTransferLength) return fail(err::HostileFountain{});
  if (o.alignment == 0 || o.symbol_size == 0 || o.symbol_size % o.alignment != 0)
    return bad_oti("symbol size");
  if (o.source_blocks == 0) return bad_oti("source blocks");
  // Every sub-symbol must be at least Al bytes.
  if (o.sub_blocks == 0 || o.sub_blocks > o.symbol_size / o.alignment) return bad_oti("sub-blocks");
  const std::uint64_t kt = ceil_div(o.transfer_length, o.symbol_size);
  // No empty source block, and no block beyond the largest K' of Table 2.
  if (kt < o.source_blocks || ceil_div(kt, o.source_blocks) > kMaxSourceSymbols)
    return fail(err::HostileFountain{});
  return o;
}

std::vector<BlockLayout> block_layouts(const Oti& oti) {
  std::vector<BlockLayout> out;
  // Guards against a default-constructed or hand-built Oti: otherwise total_source_symbols and
  // Partition::of would divide by zero.
  if (oti.source_blocks == 0 || oti.symbol_size == 0) return out;
  const auto part = Partition::of(oti.total_source_symbols(), oti.source_blocks);
  std::uint64_t offset = 0;
  for (std::uint32_t b = 0; b < oti.source_blocks; ++b) {
    BlockLayout l;
    l.sbn = static_cast<std::uint8_t>(b);
    l.source_symbols = b < part.count_large ? part.size_large : part.size_small;
    const auto* row = systematic_row_for(l.source_symbols);
    // extended_source_symbols is 0 when systematic_row_for finds no row for this K.
    l.extended_source_symbols = row ? row->k_prime : 0;
    l.offset = offset;
    const std::uint64_t span = std::uint64_t{l.source_symbols} * oti.symbol_size;
    // Each block starts at the previous offset plus that block's full K*T span, but its byte
    // length is clipped to the transfer. So the last block may be short, and blocks lying wholly
    // past the end get length 0.
    l.length = offset >= oti.transfer_length ? 0 : std::min(span, oti.transfer_length - offset);
    offset += span;
    out.push_back(l);
  }
  return out;
}

// Reads the payload ID layout the encoder writes. A packet exactly the ID size yields an empty
// symbol view, and a shorter one yields nullopt.
std::optional<std::pair<PayloadId, ByteView>> split_packet(ByteView packet) {
  if (packet.size() < kPayloadIdSize) return std::nullopt;
  PayloadId id{packet[0],
               (std::uint32_t{packet[1]} << 16) | (std::uint32_t{packet[2]} << 8) | packet[3]};
  return std::pair{id, packet.subspan(kPayloadIdSize)};
}

}  // namespace quillmere::raptorq
