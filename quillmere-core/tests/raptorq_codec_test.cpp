#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "quillmere/raptorq.hpp"

using namespace quillmere;
using namespace quillmere::raptorq;

namespace {

Bytes as_bytes_vec(std::optional<ByteView> v) {
  return v ? Bytes(v->begin(), v->end()) : Bytes{};
}

bool sanitized() {
  return std::getenv("QM_SANITIZED") != nullptr;
}

Bytes random_bytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

// Feeds a decoder the packets of every block chosen by `pick` (source ESIs, then repair ESIs
// from K'_b on) and returns what it rebuilt.
std::optional<Bytes> decode_with(const Encoder& enc, std::uint32_t drop_source_every,
                                 std::uint32_t extra, std::mt19937& rng) {
  auto dec = Decoder::create(enc.oti_bytes());
  if (!dec) return std::nullopt;
  for (std::uint8_t b = 0; b < enc.source_blocks(); ++b) {
    const std::uint32_t k = enc.source_symbols(b);
    std::vector<Bytes> packets;
    std::uint32_t lost = 0;
    for (std::uint32_t esi = 0; esi < k; ++esi) {
      if (drop_source_every && rng() % drop_source_every == 0) {
        ++lost;
        continue;
      }
      packets.push_back(*enc.packet(b, esi));
    }
    for (std::uint32_t q = 0; q < lost + extra; ++q)
      packets.push_back(*enc.packet(b, enc.extended_source_symbols(b) + q));
    std::shuffle(packets.begin(), packets.end(), rng);
    for (const auto& p : packets) EXPECT_NE(dec->push(p), PushResult::refused);
  }
  if (!dec->complete()) return std::nullopt;
  return dec->take_data();
}

}  // namespace

TEST(RaptorqCodec, RoundTripsAcrossSizesAndLosses) {
  struct Case {
    std::size_t f;
    std::uint16_t t;
  } cases[] = {{1, 64}, {1000, 32}, {5000, 50}, {100'000, 1152}, {300'000, 256}, {65536, 64}};
  std::mt19937 rng(7);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "F=" << c.f << " T=" << c.t);
    const Bytes data = random_bytes(c.f, static_cast<std::uint32_t>(c.f));
    auto enc = Encoder::create(data, c.t);
    ASSERT_TRUE(enc.has_value());
    for (std::uint32_t drop : {0u, 1u, 3u}) {
      auto out = decode_with(*enc, drop, 2, rng);
      ASSERT_TRUE(out.has_value()) << "drop " << drop;
      EXPECT_EQ(*out, data);
    }
  }
}

// Reception overhead: from K random encoding symbols (source and repair mixed) a block decodes
// in nearly every trial, and from K + 2 in all of them.
TEST(RaptorqCodec, ReceptionOverhead) {
  const int trials = sanitized() ? 40 : 300;
  for (std::uint32_t k : {10u, 100u, 1000u}) {
    SCOPED_TRACE(k);
    const std::uint16_t t = 16;
    const Bytes data = random_bytes(std::size_t{k} * t, k);
    auto enc = Encoder::create(data, t);
    ASSERT_TRUE(enc.has_value());
    ASSERT_EQ(enc->source_blocks(), 1);
    ASSERT_EQ(enc->source_symbols(0), k);
    const std::uint32_t kp = enc->extended_source_symbols(0);
    std::mt19937 rng(k);
    int at_k = 0;
    for (int trial = 0; trial < trials; ++trial) {
      // A random loss pattern over the source symbols and the first 2K repair symbols.
      std::vector<std::uint32_t> esis;
      for (std::uint32_t i = 0; i < k; ++i) esis.push_back(i);
      for (std::uint32_t i = 0; i < 2 * k; ++i) esis.push_back(kp + i);
      std::shuffle(esis.begin(), esis.end(), rng);
      auto dec = Decoder::create(enc->oti_bytes());
      for (std::uint32_t i = 0; i < k; ++i)
        ASSERT_EQ(dec->push(*enc->packet(0, esis[i])), PushResult::added);
      at_k += dec->complete();
      for (std::uint32_t i = k; i < k + 2 && !dec->complete(); ++i)
        dec->push(*enc->packet(0, esis[i]));
      ASSERT_TRUE(dec->complete()) << "trial " << trial;
      ASSERT_EQ(as_bytes_vec(dec->data()), data);
    }
    EXPECT_GE(at_k, trials * 95 / 100);
  }
}

TEST(RaptorqCodec, HostilePacketsAreRefusedWithoutHarm) {
  const Bytes data = random_bytes(20'000, 11);
  auto enc = Encoder::create(data, 256);
  ASSERT_TRUE(enc.has_value());
  const std::uint32_t k = enc->source_symbols(0), kp = enc->extended_source_symbols(0);
  ASSERT_LT(k, kp) << "the case needs padding symbols";
  auto dec = Decoder::create(enc->oti_bytes());
  ASSERT_TRUE(dec.has_value());

  Bytes good = *enc->packet(0, 1);
  auto with_id = [&](std::uint8_t sbn, std::uint32_t esi) {
    Bytes p = good;
    p[0] = sbn;
    p[1] = static_cast<std::uint8_t>(esi >> 16);
    p[2] = static_cast<std::uint8_t>(esi >> 8);
    p[3] = static_cast<std::uint8_t>(esi);
    return p;
  };
  Bytes shorter(good.begin(), good.end() - 1), longer = good;
  longer.push_back(0);
  const std::pair<const char*, Bytes> refused[] = {
      {"empty", {}},
      {"payload ID only", Bytes(good.begin(), good.begin() + 4)},
      {"short symbol", shorter},
      {"long symbol", longer},
      {"SBN past Z", with_id(1, 1)},
      {"SBN 255", with_id(255, 1)},
      {"ESI naming a padding symbol", with_id(0, k)},
  };
  for (const auto& [what, p] : refused) EXPECT_EQ(dec->push(p), PushResult::refused) << what;
  EXPECT_EQ(dec->block_status(0).received, 0u);

  // A repeated ESI with other bytes must not replace what was stored.
  EXPECT_EQ(dec->push(good), PushResult::added);
  Bytes forged = good;
  for (std::size_t i = 4; i < forged.size(); ++i) forged[i] ^= 0xA5;
  EXPECT_EQ(dec->push(forged), PushResult::duplicate);
  EXPECT_EQ(dec->block_status(0).received, 1u);
  EXPECT_EQ(dec->block_status(0).needed, k - 1);

  // Repair symbols up to the largest ESI; everything decodes to the original.
  std::mt19937 rng(5);
  for (std::uint32_t esi = 0; esi < k; ++esi)
    if (esi != 1 && rng() % 3 != 0) dec->push(*enc->packet(0, esi));
  for (std::uint32_t esi = kMaxEsi; !dec->complete(); --esi) {
    ASSERT_GT(esi, kp);
    ASSERT_EQ(dec->push(*enc->packet(0, esi)), PushResult::added);
  }
  EXPECT_EQ(as_bytes_vec(dec->data()), data);
  EXPECT_TRUE(dec->block_status(0).solved);
  EXPECT_EQ(dec->block_status(0).needed, 0u);
  EXPECT_EQ(dec->push(*enc->packet(0, kp + 3)), PushResult::duplicate);

  // The encoder refuses what has no packet.
  EXPECT_FALSE(enc->packet(1, 0).has_value());
  EXPECT_FALSE(enc->packet(0, k).has_value());
  EXPECT_FALSE(enc->packet(0, kMaxEsi + 1).has_value());
}

// A decoder's memory follows the symbols it holds: an OTI announcing the largest object is
// accepted, and one symbol per block stays cheap.
TEST(RaptorqCodec, DecoderAllocatesPerBlockAsSymbolsArrive) {
  const Oti huge{kMaxTransferLength, 65535, 255, 1, 1};
  auto dec = Decoder::create(huge);
  ASSERT_TRUE(dec.has_value());
  EXPECT_EQ(dec->block_status(7).received, 0u);
  EXPECT_EQ(dec->block_status(7).needed, 56403u);
  Bytes p(4 + 65535, 0x5A);
  for (int sbn = 0; sbn < 255; ++sbn) {
    p[0] = static_cast<std::uint8_t>(sbn);
    EXPECT_EQ(dec->push(p), PushResult::added);
  }
  EXPECT_EQ(dec->block_status(254).received, 1u);
  EXPECT_FALSE(dec->complete());
  EXPECT_FALSE(dec->data().has_value());
}

// Several blocks, each solved on its own as its symbols arrive, in any interleaving.
TEST(RaptorqCodec, BlocksSolveIndependently) {
  // T = 8 makes many small blocks cheaply: Kt = 120000 symbols need three blocks.
  const Bytes data = random_bytes(120'000 * 8, 21);
  auto enc = Encoder::create(data, 8);
  ASSERT_TRUE(enc.has_value());
  ASSERT_EQ(enc->source_blocks(), 3);
  EXPECT_EQ(enc->alignment(), 1);
  auto dec = Decoder::create(enc->oti_bytes());
  std::mt19937 rng(2);
  // Block 2 first, from repair symbols only; it is solved while the others have nothing.
  const std::uint32_t k2 = enc->source_symbols(2), kp2 = enc->extended_source_symbols(2);
  for (std::uint32_t q = 0; q < k2 + 2 && !dec->block_status(2).solved; ++q)
    dec->push(*enc->packet(2, kp2 + q));
  EXPECT_TRUE(dec->block_status(2).solved);
  EXPECT_EQ(dec->solved_blocks(), 1);
  EXPECT_EQ(dec->block_status(0).received, 0u);
  for (std::uint8_t b : {0, 1}) {
    for (std::uint32_t esi = 0; esi < enc->source_symbols(b); ++esi)
      if (rng() % 10) dec->push(*enc->packet(b, esi));
    for (std::uint32_t q = 0; !dec->block_status(b).solved; ++q)
      dec->push(*enc->packet(b, enc->extended_source_symbols(b) + q));
  }
  ASSERT_TRUE(dec->complete());
  EXPECT_EQ(dec->take_data(), data);
}
