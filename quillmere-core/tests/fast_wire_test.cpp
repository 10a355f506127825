/*
 * Tests the Wi-Fi transfer wire layer over loopback sockets: PIN format, the plain handshake frame
 * reader, the PIN handshake that yields two sealed sessions, and the sealed frames themselves.
 * Plain frames are built by hand so any header field can be made bad. TappedSessions places the
 * test between a writing and a reading session, so frames can be captured, altered, replayed or
 * forged before they are read. The last tests open captured frames with libsodium directly and
 * probe the top of the nonce counter.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <future>
#include <thread>

#include "fast_support.hpp"
#include "quillmere/fast/spake2.hpp"
#include "quillmere/fast/wire.hpp"

using namespace quillmere;
using namespace quillmere::fast;
using quillmere::fast::testing::loopback_pair;

namespace {

// Lays out a frame as read_plain expects it: four magic bytes, one version byte, a little-endian
// 32-bit body length, then the body, so the header is 9 bytes. len is written as given, so a case
// can claim more body than it carries.
Bytes plain_frame(std::string_view magic, std::uint8_t version, std::uint32_t len, ByteView body) {
  Bytes f;
  append(f, magic);
  f.push_back(version);
  append_le(f, len);
  append(f, body);
  return f;
}

struct Handshaken {
  Result<Session> fetcher, offerer;
};

// Both ends must run at once, because each blocks on the other's messages: the offerer (false) on
// a second thread, the fetcher (true) on this one. Capturing pair by reference holds because
// offer.get() returns before pair leaves scope.
Handshaken handshake_pair(std::string_view fetch_pin, std::string_view offer_pin) {
  auto pair = loopback_pair();
  auto offer = std::async(std::launch::async,
                          [&] { return handshake(std::move(pair.b), offer_pin, false); });
  auto fetch = handshake(std::move(pair.a), fetch_pin, true);
  return {std::move(fetch), offer.get()};
}

// Two sessions with fixed keys joined through the test: frames written by `writer` arrive raw
// at `tap`, and whatever the test writes to `inject` reaches `reader`.
struct TappedSessions {
  std::array<std::uint8_t, 32> key{};
  Session writer, reader;
  TcpStream tap, inject;

  // writer seals with k and reader opens with k, each with a default Sealer for the direction it
  // never uses. tap is the far end of writer's socket and inject is the far end of reader's, so no
  // bytes pass between the sessions unless the test copies them.
  static TappedSessions make() {
    auto p1 = loopback_pair();
    auto p2 = loopback_pair();
    std::array<std::uint8_t, 32> k;
    k.fill(7);
    return {k, Session(Sealer(k), Sealer(), std::move(p1.a)),
            Session(Sealer(), Sealer(k), std::move(p2.b)), std::move(p1.b), std::move(p2.a)};
  }
  // Returns the frame with its 4-byte length word still in front, so it can be injected unchanged.
  Bytes take_frame() {
    std::uint8_t head[4];
    EXPECT_TRUE(tap.read_exact(head));
    Bytes f(head, head + 4);
    f.resize(4 + load_le<std::uint32_t>(head));
    EXPECT_TRUE(tap.read_exact(std::span(f).subspan(4)));
    return f;
  }
};

}  // namespace

TEST(FastPin, ValidPinTable) {
  for (std::string_view ok : {"0000", "9999", "0042"}) {
    EXPECT_TRUE(valid_pin(ok)) << ok;
    EXPECT_TRUE(require_pin(ok));
  }
  // Each input breaks one rule: too short, too long, a letter, a leading space, four bytes that
  // are not four ASCII digits, empty, and digits outside ASCII.
  for (std::string_view bad : {"123", "12345", "12a4", " 123",
                               "1\xC3\xA9"
                               "2",
                               "", "１２"}) {
    EXPECT_FALSE(valid_pin(bad)) << bad;
    EXPECT_EQ(require_pin(bad).error().display(), "fast: pin must be 4 digits");
  }
}

TEST(FastPlainFrame, ChecksInOrderAndCapsBeforeReading) {
  const Bytes body256(256, 0x5A);
  struct Case {
    Bytes wire;
    std::string error;  // empty: accepted
  } cases[] = {
      {plain_frame("QMFT", 2, 256, body256), ""},
      {plain_frame("QMFT", 2, 0, {}), ""},
      {plain_frame("QMFX", 1, 9999, {}),
       "fast: the other side does not speak the Quillmere Wi-Fi protocol"},
      {plain_frame("QMFT", 1, 4, as_bytes("abcd")),
       "fast: the other device runs an older Quillmere; update both"},
      {plain_frame("QMFT", 3, 4, as_bytes("abcd")),
       "fast: the other device runs a newer Quillmere; update this one"},
      {plain_frame("QMFT", 2, 257, {}), "fast: fast handshake too large"},
      {plain_frame("QMFT", 2, 0xFFFFFFFF, {}), "fast: fast handshake too large"},
  };
  for (const auto& c : cases) {
    auto pair = loopback_pair();
    ASSERT_TRUE(pair.a.write_all(c.wire));
    // A marker frame after the case shows how much of the stream the reader consumed.
    ASSERT_TRUE(write_plain(pair.a, as_bytes("next")));
    auto got = read_plain(pair.b);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().display();
      EXPECT_EQ(got->size() + 9, c.wire.size());
      auto marker = read_plain(pair.b);
      ASSERT_TRUE(marker);
      EXPECT_EQ(as_chars(*marker), "next");
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().display(), c.error);
      // The 9-byte failing cases are headers only, so a readable marker proves the reader stopped
      // after the header and never tried to read the 9999, 257 or 0xFFFFFFFF bytes that were
      // claimed. The "QMFX" case also claims an oversized length but gets the protocol error, so
      // magic is checked before the cap.
      if (c.wire.size() == 9) {  // header only: the refused body was never read
        auto marker = read_plain(pair.b);
        ASSERT_TRUE(marker);
        EXPECT_EQ(as_chars(*marker), "next");
      }
    }
  }
  // A header that promises 10 bytes, followed by 5 bytes and a close, fails as an Io error instead
  // of returning a short body.
  auto pair = loopback_pair();
  ASSERT_TRUE(pair.a.write_all(plain_frame("QMFT", 2, 10, as_bytes("short"))));
  pair.a.close();
  auto cut = read_plain(pair.b);
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().is<err::Io>());
}

TEST(FastHandshake, SamePinGivesWorkingSessionsFromCounterZero) {
  auto [fetcher, offerer] = handshake_pair("0420", "0420");
  ASSERT_TRUE(fetcher) << fetcher.error().display();
  ASSERT_TRUE(offerer) << offerer.error().display();
  // The two directions use different keys, and the fetcher's write key is the offerer's read key
  // and the reverse. The single write below moves the fetcher's write counter from 0 to 1.
  for (Session* s : {&*fetcher, &*offerer}) {
    EXPECT_EQ(s->write_sealer().counter, 0u);
    EXPECT_EQ(s->read_sealer().counter, 0u);
    EXPECT_NE(s->write_sealer().key, s->read_sealer().key);
  }
  EXPECT_EQ(fetcher->write_sealer().key, offerer->read_sealer().key);
  EXPECT_EQ(fetcher->read_sealer().key, offerer->write_sealer().key);
  ASSERT_TRUE(fetcher->write(as_bytes("to offerer")));
  ASSERT_TRUE(offerer->write(as_bytes("to fetcher")));
  auto a = offerer->read();
  auto b = fetcher->read();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(as_chars(*a), "to offerer");
  EXPECT_EQ(as_chars(*b), "to fetcher");
  EXPECT_EQ(fetcher->write_sealer().counter, 1u);

  fetcher->close();
  const std::array<std::uint8_t, 32> zero{};
  EXPECT_EQ(fetcher->write_sealer().key, zero);
  EXPECT_EQ(fetcher->read_sealer().key, zero);
  EXPECT_FALSE(fetcher->stream().is_open());
}

TEST(FastHandshake, WrongPinIsWrongPinOnBothSides) {
  auto [fetcher, offerer] = handshake_pair("1234", "1235");
  ASSERT_FALSE(fetcher);
  ASSERT_FALSE(offerer);
  EXPECT_EQ(fetcher.error().display(), "wrong PIN");
  EXPECT_EQ(offerer.error().display(), "wrong PIN");
}

TEST(FastHandshake, OffererAnswersAWrongTagWithZeros) {
  auto pair = loopback_pair();
  auto offer =
      std::async(std::launch::async, [&] { return handshake(std::move(pair.b), "1234", false); });
  // A fetcher that runs SPAKE2 with another PIN and sends its own (wrong) tag.
  auto me = Spake2::start(Spake2::Side::A, as_bytes("9999"), as_bytes(kFetcherIdentity),
                          as_bytes(kOffererIdentity));
  // Plays side A by hand with PIN 9999 against an offerer that uses 1234. The offerer's 33-byte
  // reply starts with 'B'. It answers a wrong 32-byte tag with 32 zero bytes and then reports
  // WrongPin.
  ASSERT_TRUE(write_plain(pair.a, me->message()));
  auto their = read_plain(pair.a);
  ASSERT_TRUE(their);
  ASSERT_EQ(their->size(), 33u);
  EXPECT_EQ((*their)[0], 'B');
  ASSERT_TRUE(write_plain(pair.a, Bytes(32, 0xEE)));
  auto reply = read_plain(pair.a);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, Bytes(32, 0));
  auto r = offer.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<err::WrongPin>());
}

TEST(FastHandshake, MalformedSpakeMessageIsBadHandshakeAndOffererStaysSilent) {
  // 32 and 34 bytes are one either side of the 33-byte message seen above.
  for (std::size_t len : {32u, 34u}) {
    auto pair = loopback_pair();
    auto offer =
        std::async(std::launch::async, [&] { return handshake(std::move(pair.b), "1234", false); });
    Bytes msg(len, 0);
    msg[0] = 'A';
    ASSERT_TRUE(write_plain(pair.a, msg));
    auto r = offer.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "fast: bad handshake");
  }
  // A side-B message sent to a fetcher from the wrong side.
  auto pair = loopback_pair();
  auto fetch =
      std::async(std::launch::async, [&] { return handshake(std::move(pair.a), "1234", true); });
  // The fetcher speaks first, so its message is consumed before the reply. The reply is a second
  // side-A message, which the fetcher refuses.
  ASSERT_TRUE(read_plain(pair.b));
  auto me = Spake2::start(Spake2::Side::A, as_bytes("1234"), as_bytes(kFetcherIdentity),
                          as_bytes(kOffererIdentity));
  ASSERT_TRUE(write_plain(pair.b, me->message()));
  auto r = fetch.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "fast: bad handshake");
}

TEST(FastSession, SizeCapsOnBothEnds) {
  auto t = TappedSessions::make();
  // The frame length word counts message plus tag, so a message of kMaxMessage bytes gives
  // 1,048,656, the largest length the reader accepts.
  ASSERT_TRUE(t.writer.write(Bytes(kMaxMessage, 0x33)));
  Bytes frame = t.take_frame();
  EXPECT_EQ(frame.size(), 4 + 1'048'656u);
  EXPECT_EQ(load_le<std::uint32_t>(frame.data()), 1'048'656u);
  ASSERT_TRUE(t.inject.write_all(frame));
  auto got = t.reader.read();
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(*got, Bytes(kMaxMessage, 0x33));

  auto too_big = t.writer.write(Bytes(kMaxMessage + 1, 0));
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().display(), "fast: fast message too large");
  // The refused write leaves the counter at 1, so a rejected message uses up no nonce.
  EXPECT_EQ(t.writer.write_sealer().counter, 1u);

  // A bare length word one above the largest valid frame is refused from the header alone. No body
  // follows it.
  Bytes huge(4);
  store_le<std::uint32_t>(huge.data(), 1'048'657);
  ASSERT_TRUE(t.inject.write_all(huge));
  auto capped = t.reader.read();
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().display(), "fast: fast length cap");
}

TEST(FastSession, EmptyMessageRoundTrips) {
  auto t = TappedSessions::make();
  ASSERT_TRUE(t.writer.write({}));
  Bytes frame = t.take_frame();
  EXPECT_EQ(frame.size(), 4u + 16u);
  ASSERT_TRUE(t.inject.write_all(frame));
  auto got = t.reader.read();
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->empty());
}

TEST(FastSession, TamperedReplayedReorderedOrShortFramesFailAuthentication) {
  // Frames are captured first and injected afterwards, so each case decides what the reader sees.
  auto write_frames = [](TappedSessions& t, int n) {
    std::vector<Bytes> frames;
    for (int i = 0; i < n; ++i) {
      EXPECT_TRUE(t.writer.write(to_bytes("message " + std::to_string(i))));
      frames.push_back(t.take_frame());
    }
    return frames;
  };
  struct Case {
    const char* what;
    std::function<std::vector<Bytes>(std::vector<Bytes>)> mangle;
    std::size_t good_before_failure;
  } cases[] = {
      {"flipped bit",
       [](auto f) {
         // Byte 9 lies inside the ciphertext of "message 0", just past the 4-byte length word.
         f[0][9] ^= 0x10;
         return f;
       },
       0},
      {"flipped tag bit",
       [](auto f) {
         f[0].back() ^= 1;
         return f;
       },
       0},
      {"replayed",
       [](auto f) {
         // The copy was sealed for counter 0 but is read at counter 1.
         return std::vector<Bytes>{f[0], f[0]};
       },
       1},
      {"swapped",
       [](auto f) {
         // Here, and in "dropped", the reader expects counter 0 but gets the frame sealed under
         // counter 1.
         return std::vector<Bytes>{f[1], f[0]};
       },
       0},
      {"dropped", [](auto f) { return std::vector<Bytes>{f[1]}; }, 0},
      {"shorter than a tag",
       [](auto) {
         // A length word of 15, followed by 15 bytes: less than a 16-byte tag.
         return std::vector<Bytes>{
             Bytes{15, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
       },
       0},
  };
  for (const auto& c : cases) {
    auto t = TappedSessions::make();
    auto frames = c.mangle(write_frames(t, 2));
    for (const auto& f : frames) ASSERT_TRUE(t.inject.write_all(f));
    for (std::size_t i = 0; i < c.good_before_failure; ++i) EXPECT_TRUE(t.reader.read()) << c.what;
    auto r = t.reader.read();
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().display(), "fast: fast auth failed") << c.what;
  }
}

// A message sealed from two pieces is the standard RFC 8439 frame of the joined message, whatever
// the split: opened here by libsodium's own AEAD under the counter nonce, not by our reader.
TEST(FastSession, TwoPieceWritesAreStandardFramesOfTheJoinedMessage) {
  ASSERT_GE(sodium_init(), 0);
  // Splits land on and around 64-byte ChaCha20 block edges (9+55 is 64, 9+56 is 65) and include an
  // empty message and one of exactly kMaxMessage bytes.
  struct Case {
    std::size_t head, body;
  } cases[] = {{0, 0},   {0, 100},  {9, 0},
               {9, 1},   {9, 55},   {9, 56},
               {64, 64}, {70, 130}, {9, kMaxMessage - 9},
               {200, 3}, {1, 1000}};
  auto t = TappedSessions::make();
  // One writer serves every case, so this count follows its counter from write to write.
  std::uint64_t counter = 0;
  for (const auto& c : cases) {
    Bytes message(c.head + c.body);
    for (std::size_t i = 0; i < message.size(); ++i)
      message[i] = static_cast<std::uint8_t>(i * 31 + c.head);
    const ByteView all(message);
    ASSERT_TRUE(t.writer.write(all.first(c.head), all.subspan(c.head)));
    const Bytes frame = t.take_frame();
    ASSERT_EQ(frame.size(), 4 + message.size() + kTagSize) << c.head << "+" << c.body;
    // Four zero bytes, then the counter in little-endian. Decryption passes no associated data, so
    // success also shows the sealer used none.
    std::array<std::uint8_t, 12> nonce{};
    store_le(nonce.data() + 4, counter++);
    Bytes opened(message.size());
    unsigned long long n = 0;
    ASSERT_EQ(crypto_aead_chacha20poly1305_ietf_decrypt(opened.data(), &n, nullptr,
                                                        frame.data() + 4, frame.size() - 4, nullptr,
                                                        0, nonce.data(), t.key.data()),
              0)
        << c.head << "+" << c.body;
    EXPECT_TRUE(opened == message) << c.head << "+" << c.body;
  }
}

TEST(FastSession, NonceRunsOutAtTheLastCounter) {
  Sealer s;
  // The nonce comes out as four zero bytes followed by 08 07 06 05 04 03 02 01: the counter in
  // little-endian in the last eight bytes.
  s.counter = 0x0102030405060708ULL;
  auto n = s.nonce();
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, (std::array<std::uint8_t, 12>{0, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1}));
  // At UINT64_MAX no nonce is issued and the counter stays put, so later calls fail again instead
  // of wrapping to 0.
  s.counter = UINT64_MAX;
  auto out = s.nonce();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().display(), "fast: nonce exhausted");
  EXPECT_EQ(s.counter, UINT64_MAX);
}
