#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "quillmere/raptorq.hpp"

using namespace quillmere;
using namespace quillmere::raptorq;

namespace {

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
