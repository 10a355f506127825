/*
 * Checks the light transfer's packet framing and its fountain stream. wrap_packet puts a 6-byte
 * prefix of magic, version and type before a body, and a CRC-32C after it. FountainStream::create
 * splits a payload into RaptorQ source symbols sized to the profile's QR code, builds a header
 * packet, and numbers an endless run of source and then repair packets. frame_packets maps any
 * frame index to one grid's worth of those packets, with the header first in each header-period
 * frame. encode_fountain yields the same packets as a finite batch.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <set>

#include "quillmere/crc32c.hpp"
#include "quillmere/light.hpp"
#include "quillmere/raptorq.hpp"

using namespace quillmere;

namespace {

// Produces deterministic xorshift bytes: equal sizes and seeds give equal payloads, so two streams
// built from the same call agree packet for packet.
Bytes sample(std::size_t n, std::uint32_t seed = 1) {
  Bytes b(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& v : b) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    v = static_cast<std::uint8_t>(x);
  }
  return b;
}

LightProfile prof(std::uint8_t v, std::uint8_t w, std::uint8_t h, QrEcc e = QrEcc::L) {
  return LightProfile{10, v, w, h, e};
}

// The source packet index of a symbol packet, or -1 for the header.
long source_index(const FountainStream& s, const Bytes& p) {
  if (p == s.header_packet()) return -1;
  for (std::size_t i = 0; i < s.source_packets().size(); ++i)
    if (s.source_packets()[i] == p) return static_cast<long>(i);
  return -2;  // a repair packet
}

}  // namespace

TEST(LightPacket, WrapAndCrc) {
  Bytes body = sample(20);
  Bytes p = wrap_packet(PacketType::Symbol, body);
  // Ten bytes of framing surround the body: six in front and the checksum behind.
  ASSERT_EQ(p.size(), 30u);
  EXPECT_EQ(as_chars(ByteView(p).first(4)), "QMF1");
  // Byte 4 is the version and byte 5 the type, where a symbol is 1.
  EXPECT_EQ(p[4], 1);
  EXPECT_EQ(p[5], 1);
  EXPECT_TRUE(std::equal(body.begin(), body.end(), p.begin() + 6));
  EXPECT_EQ(load_le<std::uint32_t>(&p[26]), crc32c(ByteView(p).first(26)));
  EXPECT_EQ(wrap_packet(PacketType::Header, {}).size(), 10u);
}

TEST(LightPacket, MagicAndTypeOfACodesBytes) {
  struct Case {
    Bytes bytes;
    bool magic;
    std::optional<PacketType> type;
  };
  const Bytes symbol = wrap_packet(PacketType::Symbol, sample(20));
  Bytes unknown_type = symbol;
  unknown_type[5] = 2;
  Bytes other_version = symbol;
  other_version[4] = 9;  // the type is still read; the decoder judges the version
  const Case cases[] = {
      {symbol, true, PacketType::Symbol},
      {wrap_packet(PacketType::Header, sample(64)), true, PacketType::Header},
      {unknown_type, true, std::nullopt},
      {other_version, true, PacketType::Symbol},
      {to_bytes("QMF1"), true, std::nullopt},
      {to_bytes("QMF1\x01"), true, std::nullopt},
      {to_bytes("QMF"), false, std::nullopt},
      {to_bytes("QMTK1|Desk|10.0.0.1|80|1234"), false, std::nullopt},
      {to_bytes("qmf1\x01\x01"), false, std::nullopt},
      {{}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(as_chars(c.bytes)));
    // has_packet_magic looks only at the first four bytes, case-sensitively. packet_type also
    // needs a known type in byte 5, so fewer than six bytes give nullopt, and it ignores the
    // version and checksum.
    EXPECT_EQ(has_packet_magic(c.bytes), c.magic);
    EXPECT_EQ(packet_type(c.bytes), c.type);
  }
}

TEST(LightStream, OneByteTransfer) {
  auto s = FountainStream::create(Bytes{0x42}, prof(10, 1, 1), 8);
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(s->source_symbols(), 1u);
  EXPECT_EQ(s->source_packets().size(), 1u);
  EXPECT_EQ(s->block_symbols(), std::vector<std::uint32_t>{1});
  // 74 = 64 header body bytes plus 10 of framing.
  EXPECT_EQ(s->header_packet().size(), 74u);
  auto h = FountainHeader::from_bytes(ByteView(s->header_packet()).subspan(6, 64));
  ASSERT_TRUE(h) << h.error().display();
  EXPECT_EQ(h->transfer_length, 1u);
  EXPECT_EQ(h->source_symbols, 1u);
  EXPECT_EQ(h->symbol_size, 256);
  EXPECT_EQ(h->source_blocks, 1);
  EXPECT_EQ(h->hash, blake3_hash(Bytes{0x42}));
  EXPECT_EQ(h->qr_version, 10);
  EXPECT_EQ(h->grid_w, 1);
  EXPECT_EQ(h->unique_fps, 10);
  // A symbol packet is the 256-byte symbol plus 14 bytes: the 10 of framing and a 4-byte packet ID
  // at offset 6.
  EXPECT_EQ(s->source_packets()[0].size(), 256u + 14);
  // The OTI bytes are what the RaptorQ encoder reported, and the 40-bit F agrees.
  auto oti = raptorq::Oti::from_bytes(h->oti);
  ASSERT_TRUE(oti);
  EXPECT_EQ(oti->transfer_length, 1u);
  EXPECT_EQ(oti->symbol_size, 256);
}

TEST(LightStream, SymbolPacketsFillTheCode) {
  // T = (C - 14) rounded down to 8: each symbol packet fits its code.
  for (LightSpeed sp :
       {LightSpeed::Reliable, LightSpeed::Balanced, LightSpeed::Turbo, LightSpeed::Max}) {
    LightProfile p = sp.fit_screen(1920, 940);
    auto s = FountainStream::create(sample(5000), p, 8);
    ASSERT_TRUE(s) << s.error().display();
    // Because T is rounded down to a multiple of 8, the first source packet lands within 8 bytes
    // of the code's capacity.
    const std::size_t cap = *qr_byte_capacity(p.qr_version, p.ecc);
    EXPECT_LE(s->source_packets()[0].size(), cap);
    EXPECT_GT(s->source_packets()[0].size() + 8, cap);
    EXPECT_EQ(s->symbol_size() % 8, 0);
  }
}

TEST(LightStream, FramesOfOneCodeWithHeaderEveryEighth) {
  // 3000 / 256 = 11.7, rounded up to 12 source symbols.
  auto s = FountainStream::create(sample(3000), prof(10, 1, 1), 8);  // K = 12
  ASSERT_TRUE(s);
  ASSERT_EQ(s->source_packets().size(), 12u);
  EXPECT_EQ(s->frame_packets(0), std::vector<Bytes>{s->header_packet()});
  // With period 8 and one code a frame, frames 0, 8, 16 and so on carry only the header. Any other
  // frame k carries stream packet k less the headers shown so far, so frame 9 carries 9 - 2 = 7.
  for (long k = 1; k <= 7; ++k) {
    auto f = s->frame_packets(k);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(source_index(*s, f[0]), k - 1) << k;
  }
  EXPECT_EQ(s->frame_packets(8), std::vector<Bytes>{s->header_packet()});
  EXPECT_EQ(source_index(*s, s->frame_packets(9)[0]), 7);
  // 12 source packets: frames 1..7 and 9..13.
  EXPECT_EQ(s->pass_frames(), 14u);
}

TEST(LightStream, FramesOfFourCodes) {
  auto s = FountainStream::create(sample(3000 * 4), prof(10, 2, 2), 8);  // K = 47
  ASSERT_TRUE(s);
  auto f0 = s->frame_packets(0);
  ASSERT_EQ(f0.size(), 4u);
  EXPECT_EQ(f0[0], s->header_packet());
  // Slot j of frame f carries stream packet f × 4 + j, less the headers in frames 0 to f. Frame 1
  // slot 0 is therefore 4 - 1 = 3, and frame 8 slot 1 is 33 - 2 = 31.
  for (int i = 1; i < 4; ++i) EXPECT_EQ(source_index(*s, f0[i]), i - 1);
  auto f1 = s->frame_packets(1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(source_index(*s, f1[i]), 3 + i);
  // Frame 8: header, then stream index 8 x 4 - 1 = 31.
  auto f8 = s->frame_packets(8);
  EXPECT_EQ(f8[0], s->header_packet());
  EXPECT_EQ(source_index(*s, f8[1]), 31);
}

TEST(LightStream, PassLengthIsTheFirstFrameAfterEverySourcePacket) {
  struct Case {
    std::size_t payload;
    std::uint8_t w, h;
    std::uint32_t period;
  } cases[] = {{1, 1, 1, 8},     {3000, 1, 1, 8}, {3000, 2, 2, 8},   {20000, 3, 2, 8},
               {20000, 2, 1, 1}, {2048, 2, 2, 8}, {256 * 7, 1, 1, 8}};
  for (const auto& c : cases) {
    auto s = FountainStream::create(sample(c.payload), prof(10, c.w, c.h), c.period);
    ASSERT_TRUE(s);
    std::set<long> seen;
    std::uint64_t frames = 0;
    // Counts frames until each source packet has appeared, which pass_frames must match.
    while (seen.size() < s->source_packets().size()) {
      for (const Bytes& p : s->frame_packets(frames)) {
        long i = source_index(*s, p);
        if (i >= 0) seen.insert(i);
      }
      ++frames;
    }
    EXPECT_EQ(s->pass_frames(), std::max<std::uint64_t>(frames, 1))
        << c.payload << " " << int(c.w) << "x" << int(c.h) << " P" << c.period;
  }
}

TEST(LightStream, RepairPacketsGoRoundTheBlocksAndNeverRepeat) {
  // Version 4 at level L gives T = 64; 4 MB then needs two source blocks.
  auto s = FountainStream::create(sample(4'000'000), prof(4, 1, 1), 8);
  ASSERT_TRUE(s) << s.error().display();
  ASSERT_GE(s->block_symbols().size(), 2u);
  const std::uint64_t z = s->block_symbols().size();
  // Source packets come first, so index first is the first repair packet.
  const std::uint64_t first = s->source_packets().size();
  auto oti = raptorq::Oti::from_bytes(s->oti());
  ASSERT_TRUE(oti);
  const auto layouts = raptorq::block_layouts(*oti);
  ASSERT_EQ(layouts.size(), z);
  for (std::size_t b = 0; b < z; ++b) EXPECT_EQ(layouts[b].source_symbols, s->block_symbols()[b]);
  // Source packets: block 0 in ESI order, then block 1.
  EXPECT_EQ(load_be<std::uint32_t>(&s->packet(0)[6]), 0u);
  EXPECT_EQ(load_be<std::uint32_t>(&s->packet(s->block_symbols()[0])[6]), 1u << 24);
  std::set<std::uint32_t> ids;
  for (std::uint64_t i = first; i < first + 6 * z; ++i) {
    Bytes p = s->packet(i);
    ASSERT_EQ(p.size(), 64u + 14);
    ASSERT_EQ(p[5], 1);
    EXPECT_EQ(load_le<std::uint32_t>(&p[p.size() - 4]), crc32c(ByteView(p).first(p.size() - 4)));
    std::uint32_t id = load_be<std::uint32_t>(&p[6]);
    // Repair packets go round the blocks. Repair r belongs to block r % z and takes symbol ID
    // extended_source_symbols + r / z, so the IDs within a block climb from its extended count and
    // none repeat.
    std::uint64_t r = i - first;
    EXPECT_EQ(id >> 24, r % z);
    EXPECT_EQ(id & 0xFFFFFF, layouts[r % z].extended_source_symbols + r / z);
    EXPECT_TRUE(ids.insert(id).second);
  }
  // Frame indices have no upper bound.
  auto far = s->frame_packets(1'000'000'000'000ull);
  EXPECT_EQ(far.size(), 1u);
  EXPECT_EQ(far[0], s->header_packet());
}

TEST(LightStream, Refusals) {
  EXPECT_EQ(FountainStream::create({}, prof(10, 1, 1), 8).error().display(),
            "invalid fountain packet: empty payload");
  EXPECT_EQ(FountainStream::create(sample(10), prof(1, 1, 1), 8).error().display(),
            "qr: QR too small for a symbol");
  EXPECT_EQ(FountainStream::create(sample(10), prof(41, 1, 1), 8).error().display(),
            "qr: version out of range");
  // Version 3 would hold a 32-byte symbol, but its 53 bytes cannot hold the 74-byte header packet.
  EXPECT_EQ(FountainStream::create(sample(10), prof(3, 1, 1), 8).error().display(),
            "qr: header packet 74 exceeds QR capacity 53");
  // The header fits at version 4 (78 bytes) but not at version 4 level M (62 bytes).
  EXPECT_EQ(FountainStream::create(sample(10), prof(4, 1, 1, QrEcc::M), 8).error().display(),
            "qr: header packet 74 exceeds QR capacity 62");
  // Header period 0 counts as 1.
  auto s = FountainStream::create(sample(10), prof(10, 2, 1), 0);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->header_period(), 1u);
}

TEST(LightStream, FramesOfCodes) {
  auto s = FountainStream::create(sample(3000), prof(10, 2, 1), 8);
  ASSERT_TRUE(s);
  // frame encodes frame_packets as QR codes at the profile's version, one per grid cell.
  auto f = s->frame(0);
  ASSERT_TRUE(f) << f.error().display();
  EXPECT_EQ(f->codes.size(), 2u);
  EXPECT_EQ(f->grid_w, 2);
  EXPECT_EQ(f->grid_h, 1);
  EXPECT_EQ(f->codes[0].version, 10);
  // unique_frame refuses fewer packets than the grid has cells. It also refuses a packet past the
  // code's capacity, naming the size, version, level and capacity.
  EXPECT_EQ(unique_frame({Bytes{1}}, prof(10, 2, 1)).error().display(),
            "qr: need 2 packets for frame");
  EXPECT_EQ(unique_frame({Bytes(300), Bytes{1}}, prof(10, 2, 1)).error().display(),
            "qr: payload 300 exceeds v10-L capacity 271");
}

TEST(LightBatch, RepairCounts) {
  struct Case {
    float overhead;
    std::uint64_t repair;
  } cases[] = {{0.0f, 4}, {-1.0f, 4}, {NAN, 4}, {0.5f, 8}, {0.1f, 4}, {1.0f, 16}};
  for (const auto& c : cases) {
    auto b = encode_fountain(sample(3000), prof(10, 3, 2, QrEcc::M), c.overhead);  // T = 192
    ASSERT_TRUE(b) << b.error().display();
    EXPECT_EQ(b->source_symbols, 16u);
    EXPECT_EQ(b->source_packet_count, 16u);
    EXPECT_EQ(b->packets.size(), 16u + c.repair) << c.overhead;
    auto s = FountainStream::create(sample(3000), prof(10, 3, 2, QrEcc::M), 1);
    // The batch holds the stream's first packets in index order.
    for (std::size_t i = 0; i < b->packets.size(); ++i) ASSERT_EQ(b->packets[i], s->packet(i));
    EXPECT_EQ(b->header_packet, s->header_packet());
  }
}

TEST(LightHeader, ParseChecksInOrder) {
  auto s = FountainStream::create(sample(3000), prof(10, 2, 1), 8);
  ASSERT_TRUE(s);
  // The 64-byte body is the packet without its 6-byte prefix and 4-byte checksum, and re-encoding
  // it must give the same bytes.
  const Bytes good(s->header_packet().begin() + 6, s->header_packet().end() - 4);
  ASSERT_TRUE(FountainHeader::from_bytes(good));
  EXPECT_EQ(FountainHeader::from_bytes(good)->to_bytes(), good);

  const std::string hostile = "hostile fountain parameters (totalLen vs k×blockLen)";
  // The offsets as the cases use them are: bytes 0 to 11 the OTI (F40 big-endian in 0 to 4, T16
  // ending at 7, Z at 8), 12 to 19 F, 20 to 23 K, 24 and 25 T, and 59 the ECC level.
  auto with = [&](auto change) {
    Bytes b = good;
    change(b);
    return b;
  };
  struct Case {
    const char* what;
    Bytes body;
    std::string error;  // empty: accepted
  } cases[] = {
      {"short", Bytes(good.begin(), good.end() - 1), "invalid fountain packet: header size"},
      {"long", with([](Bytes& b) { b.push_back(0); }), "invalid fountain packet: header size"},
      {"ecc 4", with([](Bytes& b) { b[59] = 4; }), "qr: bad ecc"},
      // ECC is checked before the numbers: a bad ECC on a hostile header still says "bad ecc".
      {"ecc and F", with([](Bytes& b) { b[59] = 9, b[12] = 0; }), "qr: bad ecc"},
      {"F 0", with([](Bytes& b) { std::fill(b.begin() + 12, b.begin() + 20, 0); }), hostile},
      {"K 0", with([](Bytes& b) { std::fill(b.begin() + 20, b.begin() + 24, 0); }), hostile},
      {"T 0", with([](Bytes& b) { b[24] = b[25] = 0; }), hostile},
      {"K too small", with([](Bytes& b) { store_le<std::uint32_t>(&b[20], 11); }), hostile},
      {"K too large", with([](Bytes& b) { store_le<std::uint32_t>(&b[20], 13); }), hostile},
      {"Z 0", with([](Bytes& b) { b[8] = 0; }), hostile},
      {"F40 disagrees", with([](Bytes& b) { b[4] ^= 1; }), hostile},
      {"F40 high byte", with([](Bytes& b) { b[0] = 1; }), hostile},
      {"T16 disagrees", with([](Bytes& b) { b[7] ^= 8; }), hostile},
      {"reserved, N, Al unchecked", with([](Bytes& b) { b[5] = 7, b[9] = 9, b[11] = 3; }), ""},
      {"ecc H", with([](Bytes& b) { b[59] = 3; }), ""},
  };
  // Size is checked first, then ECC (0 to 3), then the numbers. F, K, T and Z must be nonzero, K
  // must be F / T rounded up (3000 / 256 gives 12, so 11 and 13 fail), and the OTI's F and T must
  // match.
  for (const auto& c : cases) {
    auto h = FountainHeader::from_bytes(c.body);
    if (c.error.empty())
      EXPECT_TRUE(h) << c.what;
    else
      EXPECT_EQ(h ? std::string("accepted") : h.error().display(), c.error) << c.what;
  }
}
