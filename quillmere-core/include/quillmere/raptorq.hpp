#pragma once
// RaptorQ (RFC 6330) forward error correction: parameters and OTI, an object encoder that gives
// source and repair packets, and an incremental object decoder fed one packet at a time.
//
// A packet is the 4-byte FEC payload ID (SBN, then the 24-bit ESI, big-endian) followed by
// exactly T bytes of symbol data.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "quillmere/bytes.hpp"
#include "quillmere/error.hpp"

namespace quillmere::raptorq {

// Largest transfer length: Z is an 8-bit field (RFC 6330 erratum 5548).
inline constexpr std::uint64_t kMaxTransferLength = 942'574'504'275ULL;
inline constexpr std::uint32_t kMaxEsi = (1u << 24) - 1;
inline constexpr std::uint32_t kMaxSourceSymbols = 56'403;  // K'max of Table 2
// Decoder working-memory bound used for the parameter derivation.
inline constexpr std::uint64_t kWorkingMemory = 10ULL * 1024 * 1024;
inline constexpr std::size_t kPayloadIdSize = 4;
inline constexpr std::size_t kOtiSize = 12;

using OtiBytes = std::array<std::uint8_t, kOtiSize>;

// Object transmission information: what a decoder needs to know before the first packet.
struct Oti {
  std::uint64_t transfer_length = 0;  // F
  std::uint16_t symbol_size = 0;      // T
  std::uint8_t source_blocks = 0;     // Z
  std::uint16_t sub_blocks = 0;       // N
  std::uint8_t alignment = 0;         // Al

  // RFC 6330 section 4.3 for F bytes and packets carrying at most `max_symbol_size` bytes of
  // symbol data: Al = 8 and sub-symbol size 8 when that size is at least 64, else Al = 1.
  // Fails for F = 0, F above kMaxTransferLength or a size that leaves no room for a symbol.
  static Result<Oti> derive(std::uint64_t transfer_length, std::uint16_t max_symbol_size,
                            std::uint64_t working_memory = kWorkingMemory);
  // The 12 bytes: F (40 bits), reserved 0, T (16), Z (8), N (16), Al (8), all big-endian.
  OtiBytes to_bytes() const;
  // Refuses OTIs no conforming encoder produces (zero fields, T not a multiple of Al, too many
  // symbols per block, sub-symbols smaller than Al, ...) so a decoder can trust the numbers.
  static Result<Oti> from_bytes(ByteView bytes);

  std::uint32_t total_source_symbols() const;  // Kt = ceil(F / T)
  bool operator==(const Oti&) const = default;
};

// Partition[I, J] of RFC 6330 section 4.4.1.2: J pieces, the first `count_large` of
// `size_large`, the remaining `count_small` of `size_small`.
struct Partition {
  std::uint32_t size_large = 0, size_small = 0, count_large = 0, count_small = 0;
  static Partition of(std::uint32_t i, std::uint32_t j);
  bool operator==(const Partition&) const = default;
};

// Where one source block lies in the object.
struct BlockLayout {
  std::uint8_t sbn = 0;
  std::uint32_t source_symbols = 0;           // K
  std::uint32_t extended_source_symbols = 0;  // K' (Table 2's smallest K' >= K)
  std::uint64_t offset = 0;                   // first byte of the block within the object
  std::uint64_t length = 0;                   // bytes of the object inside the block (<= K * T)
};
// Every block of an object described by `oti`, in block order.
std::vector<BlockLayout> block_layouts(const Oti& oti);

struct PayloadId {
  std::uint8_t sbn = 0;
  std::uint32_t esi = 0;
};
// Splits a packet into its payload ID and symbol; nullopt when it is shorter than 4 bytes.
std::optional<std::pair<PayloadId, ByteView>> split_packet(ByteView packet);

class Encoder {
 public:
  // Encodes `data` (at least one byte) with symbols of at most `max_symbol_size` bytes. All
  // intermediate symbols are computed here, so the const methods below are cheap and may be
  // called from any thread.
  static Result<Encoder> create(ByteView data, std::uint16_t max_symbol_size);
  Encoder(Encoder&&) noexcept;
  Encoder& operator=(Encoder&&) noexcept;
  ~Encoder();

  const Oti& oti() const;
  OtiBytes oti_bytes() const { return oti().to_bytes(); }
  std::uint64_t transfer_length() const { return oti().transfer_length; }
  std::uint16_t symbol_size() const { return oti().symbol_size; }
  std::uint8_t source_blocks() const { return oti().source_blocks; }
  std::uint16_t sub_blocks() const { return oti().sub_blocks; }
  std::uint8_t alignment() const { return oti().alignment; }

  std::uint32_t source_symbols(std::uint8_t sbn) const;           // K_b; 0 for sbn >= Z
  std::uint32_t extended_source_symbols(std::uint8_t sbn) const;  // K'_b; 0 for sbn >= Z
  // The block's source packets in ESI order 0..K_b-1; empty for sbn >= Z.
  std::vector<Bytes> source_packets(std::uint8_t sbn) const;
  // The packet with the given ESI of the block: the source symbol below K_b, a repair symbol
  // from K'_b up to kMaxEsi. Repair ESIs follow the reference codec (raptorq 1.x), which numbers
  // repair symbols by their internal symbol ID, so the ESIs K_b..K'_b-1 (padding symbols) have
  // no packet. InvalidFountainPacket when sbn >= Z, for those ESIs, or when esi > kMaxEsi.
  Result<Bytes> packet(std::uint8_t sbn, std::uint32_t esi) const;
  Result<Bytes> repair_packet(std::uint8_t sbn, std::uint32_t esi) const {
    return packet(sbn, esi);
  }

 private:
  struct Impl;
  explicit Encoder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

enum class PushResult {
  added,      // a new symbol of an unsolved block was stored (or it completed the block)
  duplicate,  // its block is already solved or its ESI was seen before
  refused,    // SBN >= Z, an ESI in K..K'-1, or a symbol of the wrong length; nothing changed
};

struct BlockStatus {
  std::uint32_t received = 0;  // distinct symbols stored for the block
  std::uint32_t needed = 0;  // symbols still needed before the next solving attempt; 0 once solved
  bool solved = false;
};

class Decoder {
 public:
  // A decoder for the object described by 12 OTI bytes (see Oti::from_bytes for refusals).
  // Nothing is allocated per block until that block's first symbol arrives.
  static Result<Decoder> create(ByteView oti_bytes);
  static Result<Decoder> create(const Oti& oti);
  Decoder(Decoder&&) noexcept;
  Decoder& operator=(Decoder&&) noexcept;
  ~Decoder();

  const Oti& oti() const;
  // Takes one packet (payload ID + T bytes). A block is solved as soon as it holds enough
  // symbols; if the received ones do not determine it yet, each further symbol retries.
  PushResult push(ByteView packet);
  BlockStatus block_status(std::uint8_t sbn) const;
  std::uint8_t solved_blocks() const;
  bool complete() const;
  // The object of F bytes once every block is solved, else nullopt.
  std::optional<ByteView> data() const;
  // Moves the object out (empty when not complete); the decoder is spent afterwards.
  Bytes take_data();

 private:
  struct Impl;
  explicit Decoder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillmere::raptorq
