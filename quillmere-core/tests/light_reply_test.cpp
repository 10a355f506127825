/*
 * Checks LightReply, the fixed-size message a receiver sends back about one transfer. from_figures
 * clamps the measured figures into 16-bit fields, to_bytes lays them out little-endian with a
 * CRC-32C, and parse turns bytes back into a reply or an error. A wrong size, magic or version is
 * refused before the checksum is compared, and state, held share and rates are judged only after
 * it matches. is_about then ties a parsed reply to one transfer's digest.
 */
#include "quillmere/light_reply.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "quillmere/crc32c.hpp"
#include "quillmere/qr.hpp"

using namespace quillmere;

namespace {

Digest digest_of(const char* text) {
  return blake3_hash(as_bytes(text));
}

// Turns a parse result into "accepted" or its error text, so every case compares as one string.
std::string refusal(const Bytes& b) {
  auto r = LightReply::parse(b);
  return r ? "accepted" : r.error().display();
}

// Bytes with one field set and the checksum made right again, so the field's own check is hit.
Bytes with_field(Bytes b, std::size_t at, std::uint16_t v, std::size_t width = 2) {
  if (width == 1)
    b[at] = static_cast<std::uint8_t>(v);
  else
    store_le<std::uint16_t>(&b[at], v);
  // The checksum covers bytes 0 to 25 and sits at 26. Rewriting it lets parse get past the
  // checksum to the field that was changed.
  store_le<std::uint32_t>(&b[26], crc32c(ByteView(b).first(26)));
  return b;
}

}  // namespace

TEST(LightReply, FiguresAreClampedIntoTheirRangesAndRoundTrip) {
  const Digest d = digest_of("transfer");
  const float nan = std::nanf("");
  struct Case {
    const char* what;
    ReplyState state;
    float held;
    std::uint32_t read, damaged;
    float camera, reader;
    std::uint16_t want_held, want_read, want_damaged, want_camera, want_reader;
  } cases[] = {
      {"plain", ReplyState::Reading, 0.5f, 40, 2, 29.97f, 12.04f, 5000, 40, 2, 300, 120},
      {"nearly whole is not whole", ReplyState::Reading, 0.99996f, 0, 0, 0, 0, 9999, 0, 0, 0, 0},
      {"more than whole while reading", ReplyState::Reading, 1.5f, 0, 0, 0, 0, 9999, 0, 0, 0, 0},
      {"done is whole", ReplyState::Done, 0.3f, 0, 0, 0, 0, 10000, 0, 0, 0, 0},
      {"restarted", ReplyState::Restarted, 0.0f, 7, 1, 30, 30, 0, 7, 1, 300, 300},
      {"negative and NaN", ReplyState::Reading, -1.0f, 0, 0, nan, -5.0f, 0, 0, 0, 0, 0},
      {"saturated", ReplyState::Reading, nan, 70'000, 1'000'000, 1e9f, 240.04f, 0, 65535, 65535,
       2400, 2400},
  };
  for (const auto& c : cases) {
    // held is stored in ten-thousandths, so 0.5 gives 5000. While Reading it stops at 9999, Done
    // always stores 10000, and negative or NaN gives 0. Counts saturate at 65535, and rates are
    // kept in rounded tenths, 29.97 giving 300, capped at 2400.
    const LightReply r =
        LightReply::from_figures(c.state, d, 77, c.held, c.read, c.damaged, c.camera, c.reader);
    EXPECT_EQ(r.held, c.want_held) << c.what;
    EXPECT_EQ(r.codes_read, c.want_read) << c.what;
    EXPECT_EQ(r.codes_damaged, c.want_damaged) << c.what;
    EXPECT_EQ(r.camera_fps_tenths, c.want_camera) << c.what;
    EXPECT_EQ(r.reader_fps_tenths, c.want_reader) << c.what;
    // Each clamped value must come back unchanged through the bytes.
    const Bytes b = r.to_bytes();
    ASSERT_EQ(b.size(), kReplySize);
    auto back = LightReply::parse(b);
    ASSERT_TRUE(back) << c.what << ": " << back.error().display();
    EXPECT_EQ(*back, r) << c.what;
    EXPECT_EQ(back->state, c.state) << c.what;
    EXPECT_EQ(back->number, 77) << c.what;
    EXPECT_TRUE(back->is_about(d)) << c.what;
  }
}

TEST(LightReply, LayoutIsLittleEndianAndFitsItsCode) {
  Digest d{};
  // Distinct digest bytes show which of them the layout carries.
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(0xA0 + i);
  const LightReply r =
      LightReply::from_figures(ReplyState::Done, d, 0x0102, 1.0f, 0x0304, 0x0506, 25.7f, 51.3f);
  const Bytes b = r.to_bytes();
  // The bytes are magic, version 1, Done as 1, and the digest's first eight bytes. Then come
  // number 0x0102, held 10000, the two counts, and the rates in tenths (257 and 513), each
  // little-endian.
  const Bytes want_prefix = {'Q',  'M',  'R',  'P',  1,    1,    0xA0, 0xA1, 0xA2,
                             0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0x02, 0x01, 0x10, 0x27,
                             0x04, 0x03, 0x06, 0x05, 0x01, 0x01, 0x01, 0x02};
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 26), want_prefix);
  EXPECT_EQ(load_le<std::uint32_t>(&b[26]), crc32c(ByteView(b).first(26)));
  EXPECT_FLOAT_EQ(r.held_fraction(), 1.0f);
  EXPECT_FLOAT_EQ(r.camera_fps(), 25.7f);
  EXPECT_FLOAT_EQ(r.reader_fps(), 51.3f);
  auto qr = encode_qr_matrix(b, kReplyQrVersion, kReplyQrEcc);
  ASSERT_TRUE(qr) << qr.error().display();
  EXPECT_EQ(qr->width, 29u);
}

TEST(LightReply, DamagedAndForeignRepliesAreRefusedOrIgnored) {
  const Digest d = digest_of("transfer");
  const Bytes good =
      LightReply::from_figures(ReplyState::Reading, d, 5, 0.25f, 30, 1, 30, 15).to_bytes();
  const Bytes done = LightReply::from_figures(ReplyState::Done, d, 6, 1, 0, 0, 30, 15).to_bytes();
  struct Case {
    const char* what;
    Bytes bytes;
    std::string outcome;
  } cases[] = {
      {"short", Bytes(good.begin(), good.end() - 1), "invalid reply: size"},
      {"long",
       [&] {
         Bytes b = good;
         b.push_back(0);
         return b;
       }(),
       "invalid reply: size"},
      {"empty", {}, "invalid reply: size"},
      {"a light packet's magic",
       [&] {
         Bytes b = good;
         // This makes the fountain packets' QMF1 magic. The checksum is left stale, yet the magic
         // error is the one reported.
         b[2] = 'F';
         b[3] = '1';
         return b;
       }(),
       "invalid reply: magic"},
      {"version 2", with_field(good, 4, 2, 1), "invalid reply: version"},
      {"state 3", with_field(good, 5, 3, 1), "invalid reply: state"},
      {"held above whole", with_field(good, 16, 10'001), "invalid reply: held"},
      {"whole while reading", with_field(good, 16, 10'000), "invalid reply: held"},
      {"done but not whole", with_field(done, 16, 9'999), "invalid reply: held"},
      {"camera rate", with_field(good, 22, 2'401), "invalid reply: rate"},
      {"reader rate", with_field(good, 24, 0xFFFF), "invalid reply: rate"},
      {"largest rates", with_field(with_field(good, 22, 2'400), 24, 2'400), "accepted"},
      {"largest counts", with_field(with_field(good, 18, 0xFFFF), 20, 0xFFFF), "accepted"},
  };
  // Held must be below 10000 while reading and exactly 10000 when done. Rates above 2400 tenths
  // are refused, while counts may take any 16-bit value.
  for (const auto& c : cases) EXPECT_EQ(refusal(c.bytes), c.outcome) << c.what;

  // Any one byte changed past the magic and version fails the checksum (or, in the checksum
  // itself, no longer matches).
  for (std::size_t i = 5; i < kReplySize; ++i) {
    for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
      Bytes b = good;
      b[i] ^= flip;
      EXPECT_EQ(refusal(b), "invalid reply: checksum") << i << " " << int(flip);
    }
  }

  // A reply about another transfer parses but is not about this one.
  auto other = LightReply::parse(
      LightReply::from_figures(ReplyState::Done, digest_of("other"), 1, 1, 0, 0, 0, 0).to_bytes());
  // parse does not look at the digest; only is_about compares it.
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->is_about(d));
  EXPECT_TRUE(other->is_about(digest_of("other")));
}
