#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <random>

#include "light_fixtures.hpp"
#include "quillmere/crc32c.hpp"
#include "quillmere/light.hpp"
#include "quillmere/raptorq.hpp"

using namespace quillmere;
using testsupport::altered_header;
using testsupport::done_payload;
using testsupport::light_profile;
using testsupport::outcome_text;
using testsupport::random_payload;

namespace {

bool sanitized() {
  return std::getenv("QM_SANITIZED") != nullptr;
}

Bytes body_of(const Bytes& packet) {
  return Bytes(packet.begin() + 6, packet.end() - 4);
}

std::size_t resident_bytes() {
  std::ifstream f("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  f >> pages >> resident;
  return resident * 4096;
}

// What the channel delivered, to compare with the decoder's counters.
struct Sent {
  std::uint32_t ok = 0, damaged = 0, rejected = 0;
  std::uint64_t bytes = 0;
};

// Sends the stream through a lossy camera channel: frames from `start` on, each packet lost,
// repeated or damaged at random, and delivered out of order within a window of a few frames.
// Returns the payload once the decoder is done (or empty after max_frames).
Bytes transmit(const FountainStream& s, FountainDecoder& dec, std::uint64_t start,
               std::uint32_t seed, Sent& sent, std::uint64_t max_frames) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  std::deque<Bytes> window;
  auto deliver = [&](Bytes p) -> std::optional<Bytes> {
    // A misread byte: in the magic or version the packet is rejected, elsewhere it is damaged.
    std::optional<std::size_t> hit;
    if (u(rng) < 0.05) {
      hit = rng() % p.size();
      p[*hit] ^= static_cast<std::uint8_t>(1 + rng() % 255);
    }
    auto r = dec.push(p);
    if (hit && *hit < 4) {
      EXPECT_EQ(outcome_text(r), "invalid fountain packet: magic");
      ++sent.rejected;
    } else if (hit && *hit == 4) {
      EXPECT_EQ(outcome_text(r), "invalid fountain packet: version");
      ++sent.rejected;
    } else if (hit) {
      EXPECT_EQ(outcome_text(r), "damaged");
      ++sent.damaged;
    } else {
      EXPECT_TRUE(r.has_value()) << r.error().display();
      ++sent.ok;
      sent.bytes += p.size();
    }
    if (const Bytes* b = done_payload(r)) return *b;
    EXPECT_LT(dec.progress(), 1.0f);
    return std::nullopt;
  };
  for (std::uint64_t k = start; k < start + max_frames; ++k) {
    for (Bytes& p : s.frame_packets(k)) {
      if (u(rng) < 0.2) continue;  // lost
      window.push_back(p);
      if (u(rng) < 0.1) window.push_back(p);  // read twice
    }
    std::shuffle(window.begin(), window.end(), rng);
    while (window.size() > 6) {
      Bytes p = std::move(window.front());
      window.pop_front();
      if (auto done = deliver(std::move(p))) return *done;
    }
  }
  return {};
}

}  // namespace

TEST(FountainDecoder, EverySpeedThroughALossyChannel) {
  struct Case {
    LightProfile profile;
    std::size_t size;
  };
  std::vector<Case> cases;
  for (LightSpeed sp :
       {LightSpeed::Reliable, LightSpeed::Balanced, LightSpeed::Turbo, LightSpeed::Max})
    for (std::size_t n : {std::size_t{1}, std::size_t{6000}})
      cases.push_back({sp.fit_screen(1920, 940), n});
  if (!sanitized()) {
    // Several MB: on a screen speed that is one block of sub-blocks; with the smallest symbols
    // a header fits next to (version 4, 64 bytes) it takes two source blocks.
    cases.push_back({LightSpeed(LightSpeed::Max).fit_screen(1920, 940), 12'000'000});
    cases.push_back({LightProfile{10, 4, 1, 1, QrEcc::L}, 4'000'000});
  }
  std::uint32_t seed = 3;
  for (const auto& c : cases) {
    const LightProfile& p = c.profile;
    const Bytes payload = random_payload(c.size, seed);
    auto s = FountainStream::create(payload, p, 8);
    ASSERT_TRUE(s) << s.error().display();
    if (p.qr_version == 4) {
      EXPECT_GE(s->block_symbols().size(), 2u);
    }
    // Start mid-stream (frame 3), so symbols arrive before the first header at frame 8.
    FountainDecoder dec;
    Sent sent;
    const std::uint64_t limit = 4 * s->pass_frames() + 40;
    Bytes got = transmit(*s, dec, 3, seed++, sent, limit);
    ASSERT_EQ(got.size(), payload.size()) << "v" << int(p.qr_version) << " " << c.size;
    EXPECT_TRUE(got == payload);
    EXPECT_EQ(dec.ok_count(), sent.ok);
    EXPECT_EQ(dec.damaged_count(), sent.damaged);
    EXPECT_EQ(dec.rejected_count(), sent.rejected);
    EXPECT_EQ(dec.bytes_accepted(), sent.bytes);
    EXPECT_EQ(dec.progress(), 1.0f);
    EXPECT_TRUE(dec.has_header());
  }
}

TEST(FountainDecoder, SymbolsBeforeTheHeaderCompleteOnItsArrival) {
  Bytes payload = random_payload(2000);
  auto s = FountainStream::create(payload, light_profile(10, 1, 1), 8);
  ASSERT_TRUE(s);
  FountainDecoder dec;
  EXPECT_EQ(dec.progress(), 0.0f);
  for (const Bytes& p : s->source_packets()) EXPECT_EQ(outcome_text(dec.push(p)), "pending");
  EXPECT_EQ(dec.waiting(), s->source_packets().size());
  EXPECT_EQ(dec.progress(), 0.0f);
  auto r = dec.push(s->header_packet());
  ASSERT_EQ(outcome_text(r), "done");
  EXPECT_EQ(*done_payload(r), payload);
  EXPECT_EQ(dec.waiting(), 0u);
  EXPECT_EQ(dec.ids_seen(), s->source_packets().size());
  // Done for good: any later packet, even a damaged one, returns the same bytes.
  Bytes broken = s->source_packets()[0];
  broken[8] ^= 1;
  for (const Bytes& p : {broken, Bytes{1, 2}, s->header_packet()}) {
    auto again = dec.push(p);
    ASSERT_EQ(outcome_text(again), "done");
    EXPECT_EQ(*done_payload(again), payload);
  }
  EXPECT_EQ(dec.damaged_count(), 0u);
  EXPECT_EQ(dec.rejected_count(), 0u);
}

TEST(FountainDecoder, RepeatsHeadersAndProgress) {
  Bytes payload = random_payload(256 * 100);  // K = 100 at version 10
  auto s = FountainStream::create(payload, light_profile(10, 2, 1), 8);
  ASSERT_TRUE(s);
  FountainDecoder dec;
  // Without a header: one code, two side by side and the paper's 3 x 2 in turn.
  for (const auto& guess : {std::make_pair(1u, 1u), std::make_pair(2u, 1u), std::make_pair(3u, 2u),
                            std::make_pair(1u, 1u), std::make_pair(2u, 1u)})
    EXPECT_EQ(dec.scan_grid(), guess);
  ASSERT_EQ(outcome_text(dec.push(s->header_packet())), "pending");
  EXPECT_EQ(dec.scan_grid(), std::make_pair(2u, 1u));
  EXPECT_EQ(dec.scan_grid(), std::make_pair(2u, 1u));
  EXPECT_EQ(dec.scan_count(), 5u);  // only guesses made without a header count

  EXPECT_EQ(outcome_text(dec.push(s->source_packets()[0])), "pending");
  EXPECT_EQ(outcome_text(dec.push(s->source_packets()[0])), "pending");
  EXPECT_EQ(dec.ids_seen(), 1u);
  EXPECT_FLOAT_EQ(dec.progress(), 0.01f);
  // The same header again changes nothing.
  EXPECT_EQ(outcome_text(dec.push(s->header_packet())), "pending");
  EXPECT_EQ(dec.ids_seen(), 1u);
  EXPECT_EQ(dec.ok_count(), 4u);

  // 150 distinct IDs of a block the transfer does not have: ignored, counted as seen, and the
  // figure stays at 0.99 rather than 1.5.
  for (std::uint32_t esi = 0; esi < 150; ++esi) {
    Bytes body(4 + 256, 0);
    store_be<std::uint32_t>(body.data(), (7u << 24) | esi);
    ASSERT_EQ(outcome_text(dec.push(wrap_packet(PacketType::Symbol, body))), "pending");
  }
  EXPECT_FLOAT_EQ(dec.progress(), 0.99f);
  // Every new ID was a distinct code read; the repeat was not.
  EXPECT_EQ(dec.fresh_count(), 151u);
}

TEST(FountainDecoder, HashMismatchRestartsWithTheSameHeader) {
  Bytes payload = random_payload(3000);
  auto s = FountainStream::create(payload, light_profile(10, 1, 1), 8);
  ASSERT_TRUE(s);
  FountainDecoder dec;
  Bytes lying = altered_header(s->header_packet(), [](Bytes& b) { b[40] ^= 0x80; });
  ASSERT_EQ(outcome_text(dec.push(lying)), "pending");
  std::string last;
  std::size_t pushed = 0;
  for (std::uint64_t i = 0; last != "hash mismatch" && i < 100; ++i, ++pushed)
    last = outcome_text(dec.push(s->packet(i)));
  ASSERT_EQ(last, "hash mismatch");
  EXPECT_EQ(dec.ids_seen(), 0u);
  EXPECT_TRUE(dec.has_header());
  EXPECT_EQ(dec.ok_count(), 1u + pushed);
  // Decoding continues from nothing: the same symbols are taken again and fail again.
  last.clear();
  for (std::uint64_t i = 0; last != "hash mismatch" && i < 100; ++i)
    last = outcome_text(dec.push(s->packet(i)));
  EXPECT_EQ(last, "hash mismatch");
  // The true header, shown by the sender while the lying one has gone quiet, takes over, and its
  // symbols rebuild the payload.
  Result<FountainDecoder::Outcome> r = FountainDecoder::Pending{};
  for (std::uint64_t k = 0; !done_payload(r) && k < 100; ++k)
    for (const Bytes& p : s->frame_packets(k)) r = dec.push(p);
  ASSERT_TRUE(done_payload(r));
  EXPECT_EQ(*done_payload(r), payload);
  EXPECT_EQ(dec.header()->hash, s->hash());
}

TEST(FountainDecoder, FailureOutcomes) {
  auto s = FountainStream::create(random_payload(3000), light_profile(10, 1, 1), 8);
  ASSERT_TRUE(s);
  const Bytes& header = s->header_packet();
  const Bytes& sym = s->source_packets()[0];
  auto change = [](Bytes p, std::size_t at, std::uint8_t v) {
    p[at] = v;
    return p;
  };
  auto symbol_of_length = [](std::size_t n) {
    Bytes body(n, 0);
    return wrap_packet(PacketType::Symbol, body);
  };
  Bytes unknown_block_body(4 + 256, 0);
  unknown_block_body[0] = 9;  // SBN 9 of a one-block transfer
  const Bytes unknown_block = wrap_packet(PacketType::Symbol, unknown_block_body);
  const std::string hostile = "hostile fountain parameters (totalLen vs k×blockLen)";
  struct Case {
    const char* what;
    std::vector<Bytes> before;  // pushed first, outcomes not checked
    Bytes packet;
    std::string outcome;
    std::uint32_t ok, damaged, rejected;
  } cases[] = {
      {"truncated", {}, Bytes(9, 'Q'), "invalid fountain packet: truncated", 0, 0, 1},
      {"magic", {}, change(sym, 3, '2'), "invalid fountain packet: magic", 0, 0, 1},
      {"version", {}, change(sym, 4, 2), "invalid fountain packet: version", 0, 0, 1},
      {"checksum", {}, change(sym, 20, sym[20] ^ 4), "damaged", 0, 1, 0},
      {"checksum of a header", {}, change(header, 73, header[73] ^ 1), "damaged", 0, 1, 0},
      {"header size",
       {},
       wrap_packet(PacketType::Header, Bytes(63)),
       "invalid fountain packet: header size",
       1,
       0,
       0},
      {"bad ecc", {}, altered_header(header, [](Bytes& b) { b[59] = 4; }), "qr: bad ecc", 1, 0, 0},
      {"header numbers", {}, altered_header(header, [](Bytes& b) { b[4] ^= 1; }), hostile, 1, 0, 0},
      {"short symbol", {}, symbol_of_length(3), "invalid fountain packet: short symbol", 1, 0, 0},
      {"packet type",
       {},
       wrap_packet(static_cast<PacketType>(2), Bytes(20)),
       "invalid fountain packet: packet type",
       1,
       0,
       0},
      {"symbol size",
       {header},
       symbol_of_length(4 + 255),
       "invalid fountain packet: symbol size",
       2,
       0,
       0},
      // Without a header any length is kept for later.
      {"any size before a header", {}, symbol_of_length(4 + 255), "pending", 1, 0, 0},
      {"symbol of an unknown block", {header}, unknown_block, "pending", 2, 0, 0},
  };
  for (const auto& c : cases) {
    FountainDecoder dec;
    for (const Bytes& p : c.before) (void)dec.push(p);
    EXPECT_EQ(outcome_text(dec.push(c.packet)), c.outcome) << c.what;
    EXPECT_EQ(dec.ok_count(), c.ok) << c.what;
    EXPECT_EQ(dec.damaged_count(), c.damaged) << c.what;
    EXPECT_EQ(dec.rejected_count(), c.rejected) << c.what;
  }
}

TEST(FountainDecoder, RefusedSymbolLeavesItsIdFree) {
  Bytes payload = random_payload(700);
  auto s = FountainStream::create(payload, light_profile(10, 1, 1), 8);  // K = 3
  ASSERT_TRUE(s);
  FountainDecoder dec;
  ASSERT_EQ(outcome_text(dec.push(s->header_packet())), "pending");
  // A wrong-length symbol with the ID of source symbol 0 is refused and forgotten ...
  Bytes wrong = body_of(s->source_packets()[0]);
  wrong.pop_back();
  EXPECT_EQ(outcome_text(dec.push(wrap_packet(PacketType::Symbol, wrong))),
            "invalid fountain packet: symbol size");
  EXPECT_EQ(dec.ids_seen(), 0u);
  // ... so the real one still counts.
  Result<FountainDecoder::Outcome> r = FountainDecoder::Pending{};
  for (const Bytes& p : s->source_packets()) r = dec.push(p);
  ASSERT_TRUE(done_payload(r));
  EXPECT_EQ(*done_payload(r), payload);
}

TEST(FountainDecoder, WaitingListIsBounded) {
  FountainDecoder dec;
  const std::uint32_t n = FountainDecoder::kMaxWaiting + 10;
  for (std::uint32_t i = 0; i < n; ++i) {
    Bytes body(4 + 8, 0);
    store_be<std::uint32_t>(body.data(), i);
    ASSERT_EQ(outcome_text(dec.push(wrap_packet(PacketType::Symbol, body))), "pending");
  }
  EXPECT_EQ(dec.waiting(), FountainDecoder::kMaxWaiting);
  EXPECT_EQ(dec.ok_count(), n);
  EXPECT_EQ(dec.ids_seen(), n);
  EXPECT_FALSE(dec.has_header());
}

TEST(FountainDecoder, HugeTransfersAreRefusedAndMemoryFollowsTheSymbols) {
  // A consistent header for a transfer of f bytes; its OTI is what an encoder would choose when
  // one exists for that size, else a plain one-block OTI (the numbers still agree).
  auto header_for = [](std::uint64_t f, std::uint16_t t) {
    FountainHeader h;
    if (auto oti = raptorq::Oti::derive(f, t)) {
      h.oti = oti->to_bytes();
      h.symbol_size = oti->symbol_size;
      h.source_blocks = oti->source_blocks;
      h.sub_blocks = oti->sub_blocks;
      h.alignment = oti->alignment;
    } else {
      h.oti = raptorq::Oti{f, t, 255, 1, 8}.to_bytes();
      h.symbol_size = t;
      h.source_blocks = 255;
      h.sub_blocks = 1;
      h.alignment = 8;
    }
    h.transfer_length = f;
    h.source_symbols = static_cast<std::uint32_t>((f + h.symbol_size - 1) / h.symbol_size);
    h.qr_version = 25;
    h.grid_w = h.grid_h = 1;
    h.unique_fps = 10;
    return wrap_packet(PacketType::Header, h.to_bytes());
  };
  const std::string hostile = "hostile fountain parameters (totalLen vs k×blockLen)";
  for (std::uint64_t f : {268'435'457ull, 200'000'000'000ull}) {
    FountainDecoder dec;
    EXPECT_EQ(outcome_text(dec.push(header_for(f, 1256))), hostile) << f;
    EXPECT_FALSE(dec.has_header());
  }
  // A refused header leaves a transfer in progress alone.
  auto s = FountainStream::create(random_payload(3000), light_profile(10, 1, 1), 8);
  FountainDecoder busy;
  ASSERT_EQ(outcome_text(busy.push(s->header_packet())), "pending");
  ASSERT_EQ(outcome_text(busy.push(s->source_packets()[0])), "pending");
  EXPECT_EQ(outcome_text(busy.push(header_for(1ull << 30, 1256))), hostile);
  EXPECT_EQ(busy.header()->hash, s->hash());
  EXPECT_EQ(busy.ids_seen(), 1u);

  // The largest transfer allowed: announcing it, then a few symbols of several blocks, sets
  // aside memory for those symbols, not for the announced 256 MiB.
  FountainDecoder dec;
  const std::size_t before = resident_bytes();
  ASSERT_EQ(outcome_text(dec.push(header_for(FountainDecoder::kMaxTransferLength, 1256))),
            "pending");
  for (std::uint32_t i = 0; i < 64; ++i) {
    Bytes body(4 + 1256, static_cast<std::uint8_t>(i));
    store_be<std::uint32_t>(body.data(), ((i % 8) << 24) | i);
    ASSERT_EQ(outcome_text(dec.push(wrap_packet(PacketType::Symbol, body))), "pending");
  }
  EXPECT_LT(resident_bytes() - std::min(before, resident_bytes()), 32u << 20);
}
