#pragma once
// The receiver's answer to a sender of codes: one small QR code on the receiving screen that the
// sender's camera reads, saying which transfer it is about, how far the receiver has come and how
// well it reads what is shown. 30 bytes, little-endian:
//
//   offset size field
//        0    4 magic "QMRP"
//        4    1 format version, 1
//        5    1 state: 0 reading, 1 done, 2 restarted (the rebuilt content failed its digest)
//        6    8 first 8 bytes of the transfer's BLAKE3 digest (from its header)
//       14    2 reply number, one more for each new reply (wraps); a sender reads the same reply
//              many times and counts it once
//       16    2 source symbols held, in 1/10,000 of K: 0..9,999 while reading or restarted,
//              exactly 10,000 when done
//       18    2 codes read in the last second: distinct symbol codes that passed their check
//       20    2 codes found damaged (checksum failed) in the last second
//       22    2 camera frame rate, tenths of a frame per second, 0..2,400
//       24    2 reader frame rate (frames whose codes were read), tenths, 0..2,400
//       26    4 CRC-32C of bytes 0..25
//
// Anything else (another size, magic or version, a failed checksum, a field out of its range) is
// refused; a reply about another transfer parses but does not match that transfer's digest.

#include <array>
#include <cstdint>

#include "quillmere/bytes.hpp"
#include "quillmere/error.hpp"
#include "quillmere/hash.hpp"
#include "quillmere/qr.hpp"

namespace quillmere {

inline constexpr std::size_t kReplySize = 30;
// The code a reply is shown as: 30 bytes fit version 3 at level M (42 bytes), 29 modules a side,
// large enough to read from across a desk at a low camera rate.
inline constexpr std::uint8_t kReplyQrVersion = 3;
inline constexpr QrEcc kReplyQrEcc = QrEcc::M;

enum class ReplyState : std::uint8_t { Reading = 0, Done = 1, Restarted = 2 };

struct LightReply {
  static constexpr std::uint16_t kHeldWhole = 10'000;
  static constexpr std::uint16_t kMaxRateTenths = 2'400;

  ReplyState state = ReplyState::Reading;
  std::array<std::uint8_t, 8> digest_prefix{};
  std::uint16_t number = 0;
  std::uint16_t held = 0;  // in 1/10,000 of the source symbols
  std::uint16_t codes_read = 0;
  std::uint16_t codes_damaged = 0;
  std::uint16_t camera_fps_tenths = 0;
  std::uint16_t reader_fps_tenths = 0;

  // A reply from the receiver's figures: the fraction held (0..1) and the rates are rounded
  // and clamped into their ranges, the counts saturate, and the fraction is whole exactly when
  // the state is done. Never fails.
  static LightReply from_figures(ReplyState state, const Digest& transfer, std::uint16_t number,
                                 float held, std::uint32_t codes_read, std::uint32_t codes_damaged,
                                 float camera_fps, float reader_fps);

  // InvalidReply "size", "magic", "version", "checksum", "state", "held" or "rate", in that
  // order of checking.
  static Result<LightReply> parse(ByteView bytes);
  // The 30 bytes; what from_figures builds always parses back to the same reply.
  Bytes to_bytes() const;

  // Whether the reply is about the transfer with this digest.
  bool is_about(const Digest& transfer) const;
  float held_fraction() const { return static_cast<float>(held) / kHeldWhole; }
  float camera_fps() const { return static_cast<float>(camera_fps_tenths) / 10.0f; }
  float reader_fps() const { return static_cast<float>(reader_fps_tenths) / 10.0f; }

  bool operator==(const LightReply&) const = default;
};

}  // namespace quillmere
