// The receiver's reply packet: writer, parser and the range checks between them.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "quillmere/crc32c.hpp"
#include "quillmere/light_reply.hpp"

namespace quillmere {

namespace {

// The reply's own magic and version, distinct from the light packet's.
constexpr std::uint8_t kMagic[4] = {'Q', 'M', 'R', 'P'};
constexpr std::uint8_t kVersion = 1;

// Counts above 65535 are stored as 65535 rather than wrapping.
std::uint16_t saturate16(std::uint32_t v) {
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(v, 0xFFFF));
}

// A non-negative figure rounded to the nearest step and clamped; NaN counts as 0.
std::uint16_t quantize(float v, float steps_per_unit, std::uint16_t most) {
  // This test is true for NaN as well as for zero and negative values. Example: quantize(29.97,
  // 10, most) rounds 299.7 to 300.
  if (!(v > 0.0f)) return 0;
  const double q = std::round(double{v} * steps_per_unit);
  return static_cast<std::uint16_t>(std::min<double>(q, most));
}

}  // namespace

LightReply LightReply::from_figures(ReplyState state, const Digest& transfer, std::uint16_t number,
                                    float held, std::uint32_t codes_read,
                                    std::uint32_t codes_damaged, float camera_fps,
                                    float reader_fps) {
  LightReply r;
  r.state = state;
  std::copy_n(transfer.begin(), r.digest_prefix.size(), r.digest_prefix.begin());
  r.number = number;
  // Only a finished receiver holds everything; a rounded 0.99996 is still not whole.
  r.held = state == ReplyState::Done
               ? kHeldWhole
               : std::min<std::uint16_t>(quantize(held, kHeldWhole, kHeldWhole), kHeldWhole - 1);
  // Counts are capped at 65535, so a long transfer reports a full field instead of a small wrapped
  // number.
  r.codes_read = saturate16(codes_read);
  r.codes_damaged = saturate16(codes_damaged);
  // Rates are sent in tenths of a frame per second, capped at kMaxRateTenths, which parse enforces
  // again.
  r.camera_fps_tenths = quantize(camera_fps, 10.0f, kMaxRateTenths);
  r.reader_fps_tenths = quantize(reader_fps, 10.0f, kMaxRateTenths);
  return r;
}

// Byte 5 holds the state and bytes 6-13 the digest prefix. The six 16-bit fields are little-endian
// from offset 14, and a CRC32C of the first 26 bytes sits at offset 26.
Bytes LightReply::to_bytes() const {
  Bytes b(kReplySize, 0);
  std::memcpy(b.data(), kMagic, 4);
  b[4] = kVersion;
  b[5] = static_cast<std::uint8_t>(state);
  std::copy(digest_prefix.begin(), digest_prefix.end(), b.begin() + 6);
  store_le<std::uint16_t>(&b[14], number);
  store_le<std::uint16_t>(&b[16], held);
  store_le<std::uint16_t>(&b[18], codes_read);
  store_le<std::uint16_t>(&b[20], codes_damaged);
  store_le<std::uint16_t>(&b[22], camera_fps_tenths);
  store_le<std::uint16_t>(&b[24], reader_fps_tenths);
  store_le<std::uint32_t>(&b[26], crc32c(ByteView(b).first(26)));
  return b;
}

// The checksum is tested before the state and values, so a damaged camera read is refused as
// "checksum" and its fields are never interpreted.
Result<LightReply> LightReply::parse(ByteView b) {
  auto refuse = [](const char* reason) { return fail(err::InvalidReply{reason}); };
  if (b.size() != kReplySize) return refuse("size");
  if (std::memcmp(b.data(), kMagic, 4) != 0) return refuse("magic");
  if (b[4] != kVersion) return refuse("version");
  if (load_le<std::uint32_t>(&b[26]) != crc32c(b.first(26))) return refuse("checksum");
  // Refusing anything above Restarted relies on Restarted being the highest ReplyState value.
  if (b[5] > static_cast<std::uint8_t>(ReplyState::Restarted)) return refuse("state");

  LightReply r;
  r.state = static_cast<ReplyState>(b[5]);
  std::copy_n(b.begin() + 6, r.digest_prefix.size(), r.digest_prefix.begin());
  r.number = load_le<std::uint16_t>(&b[14]);
  r.held = load_le<std::uint16_t>(&b[16]);
  r.codes_read = load_le<std::uint16_t>(&b[18]);
  r.codes_damaged = load_le<std::uint16_t>(&b[20]);
  r.camera_fps_tenths = load_le<std::uint16_t>(&b[22]);
  r.reader_fps_tenths = load_le<std::uint16_t>(&b[24]);
  // Whole exactly when done: a sender stops on this reply, so it must not be half-said.
  if ((r.state == ReplyState::Done) != (r.held == kHeldWhole) || r.held > kHeldWhole)
    return refuse("held");
  if (r.camera_fps_tenths > kMaxRateTenths || r.reader_fps_tenths > kMaxRateTenths)
    return refuse("rate");
  return r;
}

// Compares only the stored prefix against the start of the full digest.
bool LightReply::is_about(const Digest& transfer) const {
  return std::equal(digest_prefix.begin(), digest_prefix.end(), transfer.begin());
}

}  // namespace quillmere
