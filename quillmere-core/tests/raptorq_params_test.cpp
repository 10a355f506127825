/*
 * Checks the RFC 6330 parameter code against fixed worked examples and the standard's tables.
 * Oti::derive turns a transfer length, a packet size and an optional working-memory limit into
 * alignment, symbol size, source block count and sub-block count. Partition::of then splits
 * symbols into blocks and sub-symbols into sub-blocks. to_bytes and from_bytes carry an OTI as 12
 * big-endian bytes, and from_bytes is expected to refuse any combination an encoder would not
 * produce. Table 2, the four V tables and the degree distribution are compared entry by entry with
 * a JSON copy kept in the data directory.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "../src/raptorq/tables.hpp"
#include "quillmere/raptorq.hpp"

using namespace quillmere;
using namespace quillmere::raptorq;

// Kt is ceil(F / T), so 1'000'000 / 1024 gives 977. Partition results read {large size, small
// size, large count, small count}. For example, 97657 symbols in 2 blocks is 48828 * 2 + 1, giving
// {48829, 48828, 1, 1}, and 1024 / 8 = 128 sub-symbols in 5 sub-blocks gives 3 * 26 + 2 * 25 =
// 128, so {26, 25, 3, 2}.
TEST(RaptorqParams, DerivationMatchesWorkedExamples) {
  struct Case {
    std::uint64_t f;
    std::uint16_t p;
    std::uint64_t ws;
    std::uint8_t al;
    std::uint16_t t;
    std::uint32_t kt;
    std::uint8_t z;
    std::uint16_t n;
    Partition blocks, sub_blocks;
  } cases[] = {
      {1'000'000, 1024, 10 << 20, 8, 1024, 977, 1, 1, {977, 977, 0, 1}, {128, 128, 0, 1}},
      {100'000'000, 1024, 10 << 20, 8, 1024, 97657, 2, 5, {48829, 48828, 1, 1}, {26, 25, 3, 2}},
      {1'000'000, 1024, 256 << 10, 8, 1024, 977, 1, 4, {977, 977, 0, 1}, {32, 32, 0, 4}},
      {5'000, 50, 10 << 20, 1, 50, 100, 1, 1, {100, 100, 0, 1}, {50, 50, 0, 1}},
      {123'456'789, 1400, 10 << 20, 8, 1400, 88184, 2, 7, {44092, 44092, 0, 2}, {25, 25, 0, 7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.f);
    auto oti = Oti::derive(c.f, c.p, c.ws);
    ASSERT_TRUE(oti.has_value());
    EXPECT_EQ(oti->alignment, c.al);
    EXPECT_EQ(oti->symbol_size, c.t);
    EXPECT_EQ(oti->total_source_symbols(), c.kt);
    EXPECT_EQ(oti->source_blocks, c.z);
    EXPECT_EQ(oti->sub_blocks, c.n);
    EXPECT_EQ(Partition::of(c.kt, c.z), c.blocks);
    EXPECT_EQ(Partition::of(c.t / c.al, c.n), c.sub_blocks);
  }
}

TEST(RaptorqParams, OtiBytesAreBigEndianAndRoundTrip) {
  // Brace order is {F, T, Z, N, Al}, and the bytes follow the OTI layout: 40-bit F, one zero byte,
  // 16-bit T, 8-bit Z, 16-bit N, 8-bit Al. N = 0x0809 (2057) is far above T / Al = 1543 / 8 = 192.
  const Oti oti{0x01'0203'0405, 0x0607, 3, 0x0809, 8};
  const OtiBytes b = oti.to_bytes();
  EXPECT_EQ(b, (OtiBytes{0x01, 0x02, 0x03, 0x04, 0x05, 0, 0x06, 0x07, 3, 0x08, 0x09, 8}));
  // N = 0x809 exceeds T / Al, so this one is refused; a sound OTI comes back unchanged.
  EXPECT_FALSE(Oti::from_bytes(b).has_value());
  const Oti sound = *Oti::derive(100'000'000, 1024);
  EXPECT_EQ(Oti::from_bytes(sound.to_bytes()), sound);
}

TEST(RaptorqParams, RefusesOtisNoEncoderProduces) {
  // F = 1'000'000, T = 1024, Z = 1, N = 1, Al = 8. It is accepted, so each case below is refused
  // only for the one field it alters.
  const Oti good{1'000'000, 1024, 1, 1, 8};
  ASSERT_TRUE(Oti::from_bytes(good.to_bytes()).has_value());
  auto with = [&](auto change) {
    Oti o = good;
    change(o);
    return o.to_bytes();
  };
  // Worked values: T = 1023 is not a multiple of 8. N = 129 exceeds 1024 / 8 = 128. F = 3000 is
  // only 3 symbols for Z = 4. 56404 * 1024 bytes puts 56404 symbols into the single block.
  const std::pair<const char*, OtiBytes> cases[] = {
      {"F = 0", with([](Oti& o) { o.transfer_length = 0; })},
      {"F past the maximum", with([](Oti& o) { o.transfer_length = kMaxTransferLength + 1; })},
      {"T = 0", with([](Oti& o) { o.symbol_size = 0; })},
      {"Al = 0", with([](Oti& o) { o.alignment = 0; })},
      {"T not a multiple of Al", with([](Oti& o) { o.symbol_size = 1020 + 3; })},
      {"Z = 0", with([](Oti& o) { o.source_blocks = 0; })},
      {"N = 0", with([](Oti& o) { o.sub_blocks = 0; })},
      {"sub-symbols below Al", with([](Oti& o) { o.sub_blocks = 129; })},
      {"more blocks than symbols",
       with([](Oti& o) { o.transfer_length = 3000, o.source_blocks = 4; })},
      {"block above K'max", with([](Oti& o) { o.transfer_length = 56404ULL * 1024; })},
  };
  for (const auto& [what, bytes] : cases) EXPECT_FALSE(Oti::from_bytes(bytes).has_value()) << what;
  // One byte short of the 12-byte OTI.
  EXPECT_FALSE(Oti::from_bytes(ByteView(good.to_bytes()).first(11)).has_value());
}

TEST(RaptorqParams, MaximumTransferLengthErratum) {
  // 56403 * 255 * 65535: the largest F whose blocks fit Table 2 with Z in 8 bits.
  const Oti largest{kMaxTransferLength, 65535, 255, 1, 1};
  EXPECT_TRUE(Oti::from_bytes(largest.to_bytes()).has_value());
  Oti beyond = largest;
  beyond.transfer_length += 1;
  EXPECT_FALSE(Oti::from_bytes(beyond.to_bytes()).has_value());
  EXPECT_TRUE(Oti::derive(kMaxTransferLength + 1, 1024).error().is<err::HostileFountain>());
  // With Al = 8 the largest symbol is 65528 bytes; Z reaches 255 exactly at this F...
  auto at_limit = Oti::derive(56403ULL * 255 * 65528, 65535);
  ASSERT_TRUE(at_limit.has_value());
  EXPECT_EQ(at_limit->source_blocks, 255);
  // ...and would need a 256th block one symbol later.
  EXPECT_FALSE(Oti::derive(56403ULL * 255 * 65528 + 1, 65535).has_value());
  EXPECT_FALSE(Oti::derive(0, 1024).has_value());
  EXPECT_FALSE(Oti::derive(1000, 0).has_value());
  EXPECT_FALSE(Oti::derive(1000, 1024, 100).has_value()) << "working memory below K'=10";
}

// 100'000'000 / 1024 gives 97657 symbols. The second block starts after the first block's 48829
// symbols. Its 48828 symbols span 49'999'872 bytes, but it holds only 49'999'104, so the last
// block's length stops at F rather than at a symbol boundary.
TEST(RaptorqParams, BlockLayoutsCoverTheObjectOnce) {
  const Oti oti = *Oti::derive(100'000'000, 1024);
  const auto blocks = block_layouts(oti);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].source_symbols, 48829u);
  EXPECT_EQ(blocks[1].source_symbols, 48828u);
  EXPECT_EQ(blocks[1].offset, 48829ULL * 1024);
  EXPECT_EQ(blocks[0].length + blocks[1].length, 100'000'000u);
  for (const auto& b : blocks) EXPECT_GE(b.extended_source_symbols, b.source_symbols);
}

TEST(RaptorqTables, MatchTheReferenceDataAndTheirInvariants) {
  std::ifstream in(std::string(QM_DATA_DIR) + "/rfc6330-tables.json");
  ASSERT_TRUE(in.good());
  const auto j = nlohmann::json::parse(in);
  const auto rows = table2();
  ASSERT_EQ(rows.size(), j["table2"].size());
  // Trial division up to the square root. 0 and 1 fall through the loop and are rejected by the
  // final n >= 2.
  auto prime = [](std::uint32_t n) {
    for (std::uint32_t d = 2; d * d <= n; ++d)
      if (n % d == 0) return false;
    return n >= 2;
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& e = j["table2"][i];
    const auto& r = rows[i];
    // ASSERT rather than EXPECT: once a row differs, the invariant checks below would only repeat
    // the failure.
    ASSERT_EQ(r.k_prime, e["kprime"].get<std::uint32_t>());
    ASSERT_EQ(r.j, e["j"].get<std::uint32_t>());
    ASSERT_EQ(r.s, e["s"].get<std::uint32_t>());
    ASSERT_EQ(r.h, e["h"].get<std::uint32_t>());
    ASSERT_EQ(r.w, e["w"].get<std::uint32_t>());
    if (i > 0) {
      EXPECT_LT(rows[i - 1].k_prime, r.k_prime);
    }
    EXPECT_TRUE(prime(r.s) && prime(r.w)) << r.k_prime;
    // The HDPC columns are then among the permanently inactive ones (P >= H).
    EXPECT_GE(r.k_prime + r.s, r.w) << r.k_prime;
    // K' lookup rounds up.
    EXPECT_EQ(systematic_row_for(r.k_prime), &r);
    if (i > 0) {
      // The value just above the previous K' lands on this row, so the lookup returns the smallest
      // K' at or above the request.
      EXPECT_EQ(systematic_row_for(rows[i - 1].k_prime + 1), &r);
    }
  }
  EXPECT_EQ(systematic_row_for(kMaxSourceSymbols + 1), nullptr);
  for (int t = 0; t < 4; ++t) {
    // The keys are "v0" to "v3", one 256-entry table each.
    const auto& v = j[std::string("v") + char('0' + t)];
    for (std::size_t i = 0; i < 256; ++i) ASSERT_EQ(rand_table(t)[i], v[i].get<std::uint32_t>());
  }
  const auto deg = degree_distribution();
  ASSERT_EQ(deg.size(), j["degree_distribution"].size());
  for (std::size_t i = 0; i < deg.size(); ++i)
    EXPECT_EQ(deg[i], j["degree_distribution"][i].get<std::uint32_t>());
}
