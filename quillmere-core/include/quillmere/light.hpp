#pragma once
// Transfers by codes: the light packet inside every QR code, the header that describes a
// transfer, the sender's endless fountain stream grouped into displayed frames, the finite batch
// printed on paper, and the receiver's fountain decoder.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "quillmere/bytes.hpp"
#include "quillmere/error.hpp"
#include "quillmere/hash.hpp"
#include "quillmere/light_profile.hpp"
#include "quillmere/qr.hpp"

namespace quillmere {

enum class PacketType : std::uint8_t { Header = 0, Symbol = 1 };

inline constexpr std::size_t kPacketOverhead = 10;  // magic, version, type, CRC-32C
inline constexpr std::size_t kHeaderBodySize = 64;
inline constexpr std::size_t kHeaderPacketSize = kHeaderBodySize + kPacketOverhead;
inline constexpr std::size_t kSymbolOverhead = kPacketOverhead + 4;  // plus the payload ID

// "QMF1", version 1, the type byte, the body, CRC-32C of everything before it (little-endian).
Bytes wrap_packet(PacketType type, ByteView body);
// Whether a code's bytes begin with the packet magic "QMF1": a packet of ours for the decoder to
// judge, whatever follows.
bool has_packet_magic(ByteView bytes);
// The type byte of bytes that begin with the magic, unchecked otherwise; nullopt when it is
// missing or neither Header nor Symbol.
std::optional<PacketType> packet_type(ByteView bytes);

// The parsed 64-byte header body of a transfer.
struct FountainHeader {
  Digest hash{};
  std::uint64_t transfer_length = 0;   // F
  std::array<std::uint8_t, 12> oti{};  // RFC 6330 common and scheme-specific OTI, as received
  std::uint8_t source_blocks = 0;      // Z
  std::uint16_t sub_blocks = 0;        // N
  std::uint8_t alignment = 0;          // Al
  std::uint32_t source_symbols = 0;    // K
  std::uint16_t symbol_size = 0;       // T
  std::uint16_t unique_fps = 0;
  std::uint8_t qr_version = 0;
  std::uint8_t grid_w = 0;
  std::uint8_t grid_h = 0;
  QrEcc ecc = QrEcc::L;

  // InvalidFountainPacket "header size", Qr "bad ecc", or HostileFountain, in that order.
  static Result<FountainHeader> from_bytes(ByteView body);
  Bytes to_bytes() const;

  // Whether both describe the same transfer: the digest, the length and the RFC 6330 parameters
  // fix every symbol, and the version what each code carries. The frame rate, the grid and the
  // level only say how it is shown, and may change while it is.
  bool same_transfer(const FountainHeader& other) const;

  bool operator==(const FountainHeader&) const = default;
};

// One distinct screen frame of codes, in reading order.
struct UniqueFrame {
  std::vector<QrMatrix> codes;
  std::uint8_t grid_w = 1;
  std::uint8_t grid_h = 1;
};

// Encodes each packet as a code of the profile; Qr "need {} packets for frame" unless there are
// exactly grid_w x grid_h packets.
Result<UniqueFrame> unique_frame(const std::vector<Bytes>& packets, const LightProfile& profile);

namespace raptorq_detail {
struct StreamEncoders;  // the per-block RaptorQ encoders, kept out of this header
}

// The sender's packets: a header packet every header_period frames, the source packets once,
// then repair packets without end. Immutable after construction.
class FountainStream {
 public:
  static Result<FountainStream> create(ByteView payload, const LightProfile& profile,
                                       std::uint32_t header_period);
  FountainStream(FountainStream&&) noexcept;
  FountainStream& operator=(FountainStream&&) noexcept;
  ~FountainStream();

  // The packet at a stream index: source packets first, then round-robin repair packets.
  Bytes packet(std::uint64_t index) const;
  // The packets of displayed frame k.
  std::vector<Bytes> frame_packets(std::uint64_t k) const;
  Result<UniqueFrame> frame(std::uint64_t k) const;
  // Frames that carry every source packet once.
  std::uint64_t pass_frames() const;

  const Bytes& header_packet() const { return header_packet_; }
  const std::vector<Bytes>& source_packets() const { return source_packets_; }
  const std::vector<std::uint32_t>& block_symbols() const { return block_symbols_; }
  const Digest& hash() const { return hash_; }
  std::uint64_t transfer_length() const { return transfer_length_; }
  const std::array<std::uint8_t, 12>& oti() const { return oti_; }
  std::uint32_t source_symbols() const { return source_symbols_; }
  std::uint16_t symbol_size() const { return symbol_size_; }
  const LightProfile& profile() const { return profile_; }
  std::uint32_t header_period() const { return header_period_; }
  std::uint32_t slots_per_frame() const;

 private:
  FountainStream();

  Bytes header_packet_;
  std::unique_ptr<raptorq_detail::StreamEncoders> encoders_;
  std::vector<std::uint32_t> block_symbols_;
  std::vector<Bytes> source_packets_;
  Digest hash_{};
  std::uint64_t transfer_length_ = 0;
  std::array<std::uint8_t, 12> oti_{};
  std::uint32_t source_symbols_ = 0;
  std::uint16_t symbol_size_ = 0;
  LightProfile profile_;
  std::uint32_t header_period_ = 1;
};

// All packets of a finite transfer, for the paper page.
struct FountainBatch {
  Bytes header_packet;
  std::vector<Bytes> packets;  // source packets, then repair packets, in stream order
  Digest hash{};
  std::uint64_t transfer_length = 0;
  std::array<std::uint8_t, 12> oti{};
  std::uint32_t source_symbols = 0;
  std::uint16_t symbol_size = 0;
  LightProfile profile;
  std::size_t source_packet_count = 0;
};

// Header period 1, and max(4, ceil(K_b x overhead)) repair packets per block.
Result<FountainBatch> encode_fountain(ByteView payload, const LightProfile& profile,
                                      float overhead);

namespace raptorq_detail {
struct DecoderState;
}

// The receiver: checks packets, learns the transfer from its header, rebuilds the payload.
//
// A header of another transfer does not end the one in force at once: a camera may glimpse
// another screen, or another screen's code may linger in a folder of pictures. The other transfer
// takes over only when its header keeps coming (read kSwitchSightings times, each time after at
// least a frame's worth of new codes) and the one in force has gone quiet (none of its codes while
// kQuietFrames frames' worth of new codes of its grid were read). Both count codes, never time, and
// a code read again in the next camera frame counts once, so a folder of pictures behaves as a
// camera does. Until then the transfer in force keeps everything it holds, and symbols of the
// other's size are kept aside for the other. At the same size nobody can tell whose a symbol is: it
// goes aside too, never to the transfer in force, and is dropped if that one shows its header
// again. A header of the same transfer that differs only in frame rate, grid or level is the same
// transfer shown another way: it replaces the header in force and keeps every symbol.
class FountainDecoder {
 public:
  struct Pending {};
  struct Damaged {};
  struct Done {
    Bytes payload;
  };
  using Outcome = std::variant<Pending, Damaged, Done>;

  // Symbols kept while no header is known.
  static constexpr std::size_t kMaxWaiting = 65'536;
  // Largest transfer a header may announce; a larger one is refused as hostile before any
  // memory is set aside for it.
  static constexpr std::uint64_t kMaxTransferLength = 268'435'456;
  // Reads of another transfer's header before it may take over.
  static constexpr std::uint32_t kSwitchSightings = 3;
  // Frames of the grid in force without any of its codes before it counts as gone quiet: two
  // header periods of a screen, so a sender still in view has shown its header twice.
  static constexpr std::uint32_t kQuietFrames = 16;
  // Symbols kept aside for another transfer while the one in force may still be in view.
  static constexpr std::size_t kMaxAside = 4'096;

  FountainDecoder();
  FountainDecoder(FountainDecoder&&) noexcept;
  FountainDecoder& operator=(FountainDecoder&&) noexcept;
  ~FountainDecoder();

  Result<Outcome> push(ByteView packet);

  // 0 without a header, 1 when done, otherwise min(IDs seen / K, 0.99).
  float progress() const;
  // Codes to look for per camera frame: the header's grid, or without one the guesses (1, 1),
  // (2, 1) and (3, 2) in turn.
  std::pair<std::uint32_t, std::uint32_t> scan_grid();

  bool has_header() const { return header_.has_value(); }
  const std::optional<FountainHeader>& header() const { return header_; }
  bool done() const { return result_.has_value(); }
  std::size_t ids_seen() const { return seen_.size(); }
  std::size_t waiting() const { return waiting_.size(); }
  std::uint64_t bytes_accepted() const { return bytes_accepted_; }
  std::uint32_t ok_count() const { return ok_; }
  std::uint32_t damaged_count() const { return damaged_; }
  std::uint32_t rejected_count() const { return rejected_; }
  // Grid guesses asked for while no header was known.
  std::uint32_t scan_count() const { return scans_; }
  // Symbols that were new to the transfer they were given to (saturating): the distinct codes
  // read, which a receiver reports back to the sender.
  std::uint64_t fresh_count() const { return fresh_; }
  // Whether another transfer's header has been read since the last code of the one in force.
  bool other_transfer_seen() const { return other_ != nullptr; }

 private:
  struct Other;  // another transfer's header, how often it was read, its symbols kept aside

  Result<Outcome> push_header(ByteView body);
  Result<Outcome> push_symbol(ByteView body);
  // Makes a header the one in force, with these symbols already received for it (their IDs in
  // seen_), replayed in order.
  Result<Outcome> install(const FountainHeader& header, std::vector<Bytes> symbols);
  Result<Outcome> sighted(const FountainHeader& header);
  // A code of the transfer in force was read: it is not quiet, nothing else takes over.
  void heard_current();
  // Gives one encoding packet to the RaptorQ decoder; Done when the payload is rebuilt.
  Result<Outcome> feed(ByteView encoding_packet);
  Result<Outcome> finish(Bytes rebuilt);

  std::vector<Bytes> waiting_;
  std::unique_ptr<raptorq_detail::DecoderState> rq_;
  std::optional<Bytes> result_;
  std::optional<FountainHeader> header_;
  std::unordered_set<std::uint32_t> seen_;
  std::unique_ptr<Other> other_;
  // New codes (not the same code again) read since the last one of the transfer in force.
  std::uint32_t quiet_codes_ = 0;
  std::uint64_t fresh_ = 0;
  std::uint64_t bytes_accepted_ = 0;
  std::uint32_t ok_ = 0;
  std::uint32_t damaged_ = 0;
  std::uint32_t rejected_ = 0;
  std::uint32_t scans_ = 0;
};

}  // namespace quillmere
