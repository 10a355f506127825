// The light packet and the transfer header it carries.

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "quillmere/crc32c.hpp"
#include "quillmere/light.hpp"

namespace quillmere {

namespace {
// The four bytes that open every light packet; has_packet_magic and packet_type check a buffer
// against them.
constexpr std::uint8_t kMagic[4] = {'Q', 'M', 'F', '1'};
}

// The layout is the four magic bytes, a version byte of 1, the type byte, the body starting at
// offset 6, and a CRC32C in the last four bytes.
Bytes wrap_packet(PacketType type, ByteView body) {
  Bytes out(body.size() + kPacketOverhead);
  std::memcpy(out.data(), kMagic, 4);
  out[4] = 1;
  out[5] = static_cast<std::uint8_t>(type);
  if (!body.empty()) std::memcpy(out.data() + 6, body.data(), body.size());
  // n counts every byte ahead of the checksum, so the CRC covers the magic, version, type and body
  // together.
  const std::size_t n = out.size() - 4;
  store_le<std::uint32_t>(out.data() + n, crc32c(ByteView(out.data(), n)));
  return out;
}

bool has_packet_magic(ByteView bytes) {
  return bytes.size() >= 4 && std::memcmp(bytes.data(), kMagic, 4) == 0;
}

std::optional<PacketType> packet_type(ByteView bytes) {
  // Returns nullopt when the magic is missing, when the buffer is shorter than six bytes, or when
  // byte 5 is neither Header nor Symbol.
  if (!has_packet_magic(bytes) || bytes.size() < 6) return std::nullopt;
  switch (bytes[5]) {
    case static_cast<std::uint8_t>(PacketType::Header):
      return PacketType::Header;
    case static_cast<std::uint8_t>(PacketType::Symbol):
      return PacketType::Symbol;
    default:
      return std::nullopt;
  }
}

// The first 12 bytes are the OTI, stored as they are; from it come source_blocks, sub_blocks and
// alignment. The little-endian fields that follow must agree with it. Example: f = 1000 and t = 96
// require k = (1000 + 95) / 96 = 11, and 11 * 96 = 1056 ≥ 1000. A header that claims k = 12 is
// refused as hostile.
Result<FountainHeader> FountainHeader::from_bytes(ByteView b) {
  if (b.size() != kHeaderBodySize) return fail(err::InvalidFountainPacket{"header size"});
  auto ecc = qr_ecc_from_byte(b[59]);
  if (!ecc) return fail(ecc.error());

  FountainHeader h;
  std::copy_n(b.begin(), 12, h.oti.begin());
  // The OTI holds the transfer length as a 40-bit big-endian value in bytes 0-4 and the symbol
  // size big-endian in bytes 6-7. Both are read here only to cross-check the little-endian copies.
  const std::uint64_t f_be = (std::uint64_t{b[0]} << 32) | load_be<std::uint32_t>(&b[1]);
  const std::uint16_t t_be = load_be<std::uint16_t>(&b[6]);
  h.source_blocks = b[8];
  h.sub_blocks = load_be<std::uint16_t>(&b[9]);
  h.alignment = b[11];
  h.transfer_length = load_le<std::uint64_t>(&b[12]);
  h.source_symbols = load_le<std::uint32_t>(&b[20]);
  h.symbol_size = load_le<std::uint16_t>(&b[24]);
  std::copy_n(b.begin() + 26, 32, h.hash.begin());
  h.qr_version = b[58];
  h.ecc = *ecc;
  h.grid_w = b[60];
  h.grid_h = b[61];
  h.unique_fps = load_le<std::uint16_t>(&b[62]);

  const std::uint64_t f = h.transfer_length, k = h.source_symbols, t = h.symbol_size;
  const bool consistent = f != 0 && k != 0 && t != 0 && k * t >= f && k == (f + t - 1) / t &&
                          h.source_blocks != 0 && f_be == f && t_be == t;
  if (!consistent) return fail(err::HostileFountain{});
  return h;
}

// Nothing here writes source_blocks, sub_blocks or alignment. They reach the bytes only through
// oti, so oti must already match this header's length and symbol size, or from_bytes will refuse
// the result.
Bytes FountainHeader::to_bytes() const {
  Bytes b(kHeaderBodySize, 0);
  std::copy(oti.begin(), oti.end(), b.begin());
  store_le<std::uint64_t>(&b[12], transfer_length);
  store_le<std::uint32_t>(&b[20], source_symbols);
  store_le<std::uint16_t>(&b[24], symbol_size);
  std::copy(hash.begin(), hash.end(), b.begin() + 26);
  b[58] = qr_version;
  b[59] = static_cast<std::uint8_t>(ecc);
  b[60] = grid_w;
  b[61] = grid_h;
  store_le<std::uint16_t>(&b[62], unique_fps);
  return b;
}

// Grid shape, frame rate and ECC level are not compared, so two headers that differ only in those
// still describe the same transfer.
bool FountainHeader::same_transfer(const FountainHeader& o) const {
  return hash == o.hash && transfer_length == o.transfer_length && oti == o.oti &&
         source_symbols == o.source_symbols && symbol_size == o.symbol_size &&
         qr_version == o.qr_version;
}

// Needs exactly grid_w * grid_h packets. They are encoded in order, one QR matrix each, and the
// first encoding failure ends the frame.
Result<UniqueFrame> unique_frame(const std::vector<Bytes>& packets, const LightProfile& profile) {
  const std::size_t want = std::size_t{profile.grid_w} * profile.grid_h;
  if (packets.size() != want) return fail(err::Qr{fmt::format("need {} packets for frame", want)});
  UniqueFrame frame;
  frame.grid_w = profile.grid_w;
  frame.grid_h = profile.grid_h;
  frame.codes.reserve(want);
  for (const Bytes& p : packets) {
    auto m = encode_qr_matrix(p, profile.qr_version, profile.ecc);
    if (!m) return fail(m.error());
    frame.codes.push_back(std::move(*m));
  }
  return frame;
}

}  // namespace quillmere
