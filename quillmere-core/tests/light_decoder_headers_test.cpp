// The fountain decoder's headers: the same transfer shown another way keeps its symbols, a stray
// header of another transfer changes nothing, and another transfer takes over only when its
// header keeps coming and the one in force has gone quiet.

#include <gtest/gtest.h>

#include <optional>

#include "light_fixtures.hpp"
#include "quillmere/light.hpp"

using namespace quillmere;
using testsupport::altered_header;
using testsupport::done_payload;
using testsupport::light_profile;
using testsupport::outcome_text;
using testsupport::random_payload;

namespace {

FountainStream stream_of(const Bytes& payload, const LightProfile& p) {
  auto s = FountainStream::create(payload, p, 8);
  EXPECT_TRUE(s) << s.error().display();
  return std::move(*s);
}

// A receiver reading frames as a camera does: every packet of a frame, each frame `reads` times.
struct Camera {
  FountainDecoder dec;
  std::optional<Bytes> got;
  std::uint32_t reads = 1;
  std::uint32_t errors = 0;

  void frame(const FountainStream& s, std::uint64_t k) {
    for (std::uint32_t r = 0; r < reads; ++r)
      for (const Bytes& p : s.frame_packets(k)) push(p);
  }
  void push(const Bytes& p) {
    if (got) return;
    auto r = dec.push(p);
    if (!r) ++errors;
    if (const Bytes* b = done_payload(r)) got = *b;
  }
  // Frames from `first` until done; the frame that finished it, or nullopt after `limit`.
  std::optional<std::uint64_t> until_done(const FountainStream& s, std::uint64_t first,
                                          std::uint64_t limit = 400) {
    for (std::uint64_t k = first; k < first + limit; ++k) {
      frame(s, k);
      if (got) return k;
    }
    return std::nullopt;
  }
};

}  // namespace

TEST(FountainDecoderHeaders, SameTransferShownAnotherWayKeepsItsSymbols) {
  const Bytes payload = random_payload(256 * 12, 1);
  const FountainStream s = stream_of(payload, light_profile(10, 1, 1));
  struct Case {
    const char* what;
    std::size_t at;
    std::uint8_t value;
    bool same;
  } cases[] = {
      {"frame rate", 62, 24, true}, {"columns", 60, 2, true},    {"rows", 61, 3, true},
      {"level", 59, 1, true},       {"digest", 26, 0x5A, false}, {"version", 58, 11, false},
      {"alignment", 11, 12, false},
  };
  for (const auto& c : cases) {
    FountainDecoder dec;
    ASSERT_EQ(outcome_text(dec.push(s.header_packet())), "pending");
    for (std::size_t i = 0; i < 5; ++i) ASSERT_EQ(outcome_text(dec.push(s.packet(i))), "pending");
    const Bytes changed = altered_header(s.header_packet(), [&](Bytes& b) { b[c.at] ^= c.value; });
    ASSERT_EQ(outcome_text(dec.push(changed)), "pending") << c.what;
    // Either way the symbols held so far stay.
    EXPECT_EQ(dec.ids_seen(), 5u) << c.what;
    EXPECT_EQ(dec.other_transfer_seen(), !c.same) << c.what;
    const Bytes in_force = dec.header()->to_bytes();
    EXPECT_EQ(in_force[c.at], c.same ? changed[6 + c.at] : s.header_packet()[6 + c.at]) << c.what;
    if (!c.same) continue;
    // The new grid is what the reader looks for, and the rest of the symbols finish the job.
    EXPECT_EQ(dec.scan_grid(),
              std::make_pair(std::uint32_t{in_force[60]}, std::uint32_t{in_force[61]}))
        << c.what;
    Result<FountainDecoder::Outcome> r = FountainDecoder::Pending{};
    for (std::size_t i = 5; i < 12; ++i) r = dec.push(s.packet(i));
    ASSERT_TRUE(done_payload(r)) << c.what;
    EXPECT_EQ(*done_payload(r), payload) << c.what;
  }

  // A sender that steps its grid up mid-transfer: the codes read before the change still count.
  const Bytes big = random_payload(256 * 60, 2);
  const FountainStream one = stream_of(big, light_profile(10, 1, 1));
  const FountainStream two = stream_of(big, light_profile(10, 2, 1));
  ASSERT_TRUE(one.header_packet() != two.header_packet());
  Camera stepping, fresh;
  for (std::uint64_t k = 0; k < 40; ++k) stepping.frame(one, k);
  // The 2 x 1 stream from a frame whose packets the 1 x 1 frames did not show.
  const std::uint64_t resume = 24;
  auto stepped = stepping.until_done(two, resume);
  auto alone = fresh.until_done(two, resume);
  ASSERT_TRUE(stepped && alone);
  EXPECT_EQ(*stepping.got, big);
  EXPECT_LT(*stepped + 10, *alone);
}

TEST(FountainDecoderHeaders, OneStrayCodeOfAnotherTransferChangesNothing) {
  const Bytes payload = random_payload(256 * 50, 3);
  // The stray's symbols are of another size (version 16), or of the same size and so
  // indistinguishable from the transfer's own.
  for (std::uint8_t stray_version : {16, 10}) {
    const FountainStream s = stream_of(payload, light_profile(10, 2, 1));
    const FountainStream stray =
        stream_of(random_payload(5000, 4), light_profile(stray_version, 2, 1));
    Camera clean, glimpsed;
    const auto clean_done = clean.until_done(s, 0);
    ASSERT_TRUE(clean_done);
    for (std::uint64_t k = 0; k < 20; ++k) glimpsed.frame(s, k);
    const std::size_t held = glimpsed.dec.ids_seen();
    // A frame of the other: its header and a repair symbol whose ID this transfer has not seen
    // (given to it, it would spoil the rebuilt content).
    glimpsed.frame(stray, 40);
    EXPECT_EQ(glimpsed.dec.ids_seen(), held) << int(stray_version);
    EXPECT_EQ(glimpsed.dec.header()->hash, s.hash()) << int(stray_version);
    const auto done = glimpsed.until_done(s, 20);
    ASSERT_TRUE(done) << int(stray_version);
    EXPECT_EQ(*glimpsed.got, payload);
    EXPECT_EQ(glimpsed.errors, 0u) << int(stray_version);
    if (stray_version != 10) {
      EXPECT_EQ(*done, *clean_done);  // told apart by size: not a single code lost
    } else {
      // The codes between the stray header and the next header of the transfer could be either
      // transfer's: they are left out, never fed in (one header period at most).
      EXPECT_LE(*done, *clean_done + 8);
    }
  }
}

TEST(FountainDecoderHeaders, AnotherTransferTakesOverWhenItKeepsComingAndTheCurrentIsQuiet) {
  struct Case {
    const char* what;
    LightProfile current, next;
    std::uint32_t reads;           // camera reads of each frame
    std::uint64_t takeover_frame;  // the new transfer's frame whose header takes over
  } cases[] = {
      // Its header at frames 0, 8, 16; two header periods of the one in force have passed.
      {"same symbol size", light_profile(10, 1, 1), light_profile(10, 1, 1), 1, 16},
      {"each frame read three times", light_profile(10, 1, 1), light_profile(10, 1, 1), 3, 16},
      {"another symbol size", light_profile(10, 1, 1), light_profile(16, 1, 1), 1, 16},
      {"onto a larger grid", light_profile(10, 1, 1), light_profile(10, 2, 2), 1, 16},
      // Quiet after four of its frames; the header read thrice in one showing is one sighting.
      {"onto a larger grid, read three times", light_profile(10, 1, 1), light_profile(10, 2, 2), 3,
       16},
      // Quiet means 16 frames of the 2 x 2 grid in force, 64 codes: the header at frame 64.
      {"from a larger grid", light_profile(10, 2, 2), light_profile(10, 1, 1), 1, 64},
  };
  std::uint32_t seed = 10;
  for (const auto& c : cases) {
    const FountainStream a = stream_of(random_payload(256 * 100, seed++), c.current);
    const Bytes b_payload = random_payload(256 * 150, seed++);
    const FountainStream b = stream_of(b_payload, c.next);
    Camera cam;
    cam.reads = c.reads;
    for (std::uint64_t k = 0; k < 12; ++k) cam.frame(a, k);
    const std::size_t held = cam.dec.ids_seen();
    ASSERT_GT(held, 0u);
    std::optional<std::uint64_t> switched;
    for (std::uint64_t k = 0; k <= c.takeover_frame && !switched; ++k) {
      cam.frame(b, k);
      if (cam.dec.header()->hash == b.hash()) {
        switched = k;
      } else {
        EXPECT_EQ(cam.dec.ids_seen(), held) << c.what << " frame " << k;  // kept until then
      }
    }
    ASSERT_TRUE(switched) << c.what;
    EXPECT_EQ(*switched, c.takeover_frame) << c.what;
    EXPECT_EQ(cam.errors, 0u) << c.what;
    // Its symbols read while it waited were kept: it finishes when a receiver that saw only it
    // would have.
    Camera only_b;
    const auto alone = only_b.until_done(b, 0);
    const auto done = cam.until_done(b, *switched + 1);
    ASSERT_TRUE(alone && done) << c.what;
    EXPECT_EQ(*cam.got, b_payload) << c.what;
    EXPECT_EQ(*done, std::max(*alone, *switched + 1)) << c.what;
  }
}

TEST(FountainDecoderHeaders, BothScreensInViewKeepTheTransferInForce) {
  // Two senders in view, their symbols told apart by size: the transfer in force finishes, the
  // other never takes over however often its header comes.
  const Bytes payload = random_payload(256 * 40, 20);
  const FountainStream a = stream_of(payload, light_profile(10, 1, 1));
  const FountainStream b = stream_of(random_payload(9000, 21), light_profile(16, 1, 1));
  Camera cam;
  for (std::uint64_t k = 0; k < 200 && !cam.got; ++k) {
    cam.frame(a, k);
    cam.frame(b, k);
    ASSERT_EQ(cam.dec.header()->hash, a.hash()) << k;
  }
  ASSERT_TRUE(cam.got);
  EXPECT_EQ(*cam.got, payload);
  EXPECT_GT(cam.errors, 0u);  // the other's symbols, while no header of it was pending
}
