// Noise_XX_25519_ChaChaPoly_SHA256: the published test vector (including the transport messages,
// sealed by our Session), both roles against an independent implementation (python3-dissononce),
// and the failures a hostile or mistaken peer causes.

#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "fast_support.hpp"
#include "quillmere/fast/noise.hpp"
#include "quillmere/fast/wire.hpp"
#include "quillmere/hash.hpp"
#include "shell.hpp"

using namespace quillmere;
using namespace quillmere::fast;

namespace {

// Turns hex into bytes two digits at a time; an odd trailing digit is ignored, and std::stoi
// throws on a pair that is not hex.
Bytes unhex(std::string_view s) {
  Bytes out(s.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::uint8_t>(std::stoi(std::string(s.substr(2 * i, 2)), nullptr, 16));
  return out;
}

// Copies the decoded bytes into a zeroed Key32, used for the vector's 32-byte keys.
Key32 key(std::string_view hex) {
  const Bytes b = unhex(hex);
  Key32 k{};
  std::copy(b.begin(), b.end(), k.begin());
  return k;
}

// Reads only the first vector of the data file found in QM_DATA_DIR.
nlohmann::json vector_xx() {
  std::ifstream in(std::string(QM_DATA_DIR) + "/noise-xx-25519-chachapoly-sha256.json");
  return nlohmann::json::parse(in)["vectors"][0];
}

struct Pair {
  NoiseXX initiator, responder;
};

// Each call generates new static key pairs for both sides. The prologues default to empty and can
// be made to differ so the handshake fails.
Pair fresh_pair(ByteView prologue_i = {}, ByteView prologue_r = {}) {
  return {NoiseXX(NoiseXX::Role::Initiator, *X25519Pair::generate(), prologue_i),
          NoiseXX(NoiseXX::Role::Responder, *X25519Pair::generate(), prologue_r)};
}

}  // namespace

TEST(NoiseXX, MatchesTheCacophonyVectorThroughTheTransport) {
  const auto v = vector_xx();
  const Bytes prologue = unhex(v["init_prologue"].get<std::string>());
  NoiseXX i(NoiseXX::Role::Initiator,
            X25519Pair::from_secret(key(v["init_static"].get<std::string>())), prologue);
  NoiseXX r(NoiseXX::Role::Responder,
            X25519Pair::from_secret(key(v["resp_static"].get<std::string>())), prologue);
  // Fixing both ephemeral keys makes every message deterministic, so it can be compared byte for
  // byte with the vector.
  i.fix_ephemeral(key(v["init_ephemeral"].get<std::string>()));
  r.fix_ephemeral(key(v["resp_ephemeral"].get<std::string>()));
  const auto& msgs = v["messages"];
  // XX has three handshake messages: 0 and 2 are written by the initiator and 1 by the responder,
  // each read by the other side before the next is written.
  for (int n = 0; n < 3; ++n) {
    NoiseXX& writer = n % 2 == 0 ? i : r;
    NoiseXX& reader = n % 2 == 0 ? r : i;
    const Bytes payload = unhex(msgs[n]["payload"].get<std::string>());
    auto sent = writer.write_message(payload);
    ASSERT_TRUE(sent);
    EXPECT_EQ(to_hex(*sent), msgs[n]["ciphertext"].get<std::string>()) << "message " << n;
    auto got = reader.read_message(*sent);
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(*got, payload);
  }
  ASSERT_TRUE(i.done() && r.done());
  // The vector's "handshake_hash" field is not checked: python3-dissononce computes the same h as
  // we do, and neither matches it; every message below, which h and the keys decide, does.
  EXPECT_EQ(i.handshake_hash(), r.handshake_hash());

  // Transport messages alternate, responder first: our Session seals them byte for byte (after
  // its 4-byte length), so a Session over the split keys is a Noise transport.
  auto [i2r, r2i] = i.split();
  auto wire = fast::testing::loopback_pair();
  // Each Session seals with its own direction's key and opens with the other: the initiator sends
  // with i2r and receives with r2i, the responder the reverse.
  Session as_initiator(Sealer(i2r), Sealer(r2i), std::move(wire.a));
  Session as_responder(Sealer(r2i), Sealer(i2r), std::move(wire.b));
  for (int n = 3; n < 6; ++n) {
    Session& writer = n % 2 == 0 ? as_initiator : as_responder;
    Session& reader = n % 2 == 0 ? as_responder : as_initiator;
    const Bytes payload = unhex(msgs[n]["payload"].get<std::string>());
    ASSERT_TRUE(writer.write(payload));
    // A sealed frame is the 4-byte length, a ciphertext the size of the payload, and the 16-byte
    // tag. The reader takes it raw off the stream, so the bytes compared after the length are
    // exactly what was sent, unopened.
    Bytes frame(4 + payload.size() + 16);
    ASSERT_TRUE(reader.stream().read_exact(frame));
    EXPECT_EQ(to_hex(ByteView(frame).subspan(4)), msgs[n]["ciphertext"].get<std::string>())
        << "message " << n;
  }
}

namespace {

// One side of Noise_XX_25519_ChaChaPoly_SHA256 in python3-dissononce with fixed keys: replays the
// handshake over the messages given so far, printing each message it writes, then (once done)
// the handshake hash, both transport keys and the payload it read last.
constexpr const char* kDissononce = R"(
import sys
from binascii import hexlify as hx, unhexlify as ux
from dissononce.processing.impl.handshakestate import HandshakeState
from dissononce.processing.impl.symmetricstate import SymmetricState
from dissononce.processing.impl.cipherstate import CipherState
from dissononce.processing.handshakepatterns.interactive.XX import XXHandshakePattern
from dissononce.cipher.chachapoly import ChaChaPolyCipher
from dissononce.dh.x25519.x25519 import X25519DH
from dissononce.dh.x25519.private import PrivateKey
from dissononce.hash.sha256 import SHA256Hash
from dissononce.extras.dh.dangerous.dh_nogen import NoGenDH
role, static, eph, prologue, payload = sys.argv[1:6]
incoming = [ux(m) for m in sys.argv[6:]]
dh = X25519DH()
hs = HandshakeState(SymmetricState(CipherState(ChaChaPolyCipher()), SHA256Hash()),
                    NoGenDH(dh, PrivateKey(ux(eph))))
me = role == "initiator"
hs.initialize(XXHandshakePattern(), me, ux(prologue), s=dh.generate_keypair(PrivateKey(ux(static))))
got, split = b"", None
for n in range(3):
    if (n % 2 == 0) == me:
        buf = bytearray()
        split = hs.write_message(ux(payload), buf)
        print(hx(bytes(buf)).decode())
    else:
        if not incoming:
            break
        out = bytearray()
        split = hs.read_message(incoming.pop(0), out)
        got = bytes(out)
if split:
    print(hx(hs.symmetricstate.get_handshake_hash()).decode())
    print(hx(split[0]._key).decode() + " " + hx(split[1]._key).decode())
    print(hx(got).decode())
)";

// Returns standard output split into lines, or nothing when the program could not be run; callers
// check the line count.
std::vector<std::string> dissononce(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", kDissononce};
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = testsupport::run_program(argv);
  std::vector<std::string> lines;
  if (!run) return lines;
  std::istringstream in(run->out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

}  // namespace

TEST(NoiseXX, AgreesWithDissononceInBothRoles) {
  // Both sides must use the same prologue, which is passed to python as hex.
  const std::string prologue = to_hex(as_bytes("QMFT trusted handshake v1"));
  const std::string ours_said = "desk", theirs_said = "studio";
  for (const auto ours : {NoiseXX::Role::Initiator, NoiseXX::Role::Responder}) {
    SCOPED_TRACE(ours == NoiseXX::Role::Initiator ? "we initiate" : "we respond");
    const bool we_start = ours == NoiseXX::Role::Initiator;
    const X25519Pair their_static = *X25519Pair::generate();
    const X25519Pair their_eph = *X25519Pair::generate();
    const X25519Pair our_static = *X25519Pair::generate();
    NoiseXX me(ours, our_static, unhex(prologue));
    // Python always plays the other role, with its static and ephemeral secrets fixed, and is
    // given our messages so far as its incoming list.
    auto py = [&](std::vector<std::string> incoming) {
      std::vector<std::string> args = {we_start ? "responder" : "initiator",
                                       to_hex(their_static.secret), to_hex(their_eph.secret),
                                       prologue, to_hex(as_bytes(theirs_said))};
      args.insert(args.end(), incoming.begin(), incoming.end());
      return dissononce(args);
    };
    std::vector<std::string> ours_sent, seen;
    Bytes heard;
    // Messages alternate; python is re-run with everything we sent so far (its keys are fixed).
    for (int n = 0; n < 3; ++n) {
      if ((n % 2 == 0) == we_start) {
        auto m = me.write_message(as_bytes(ours_said));
        ASSERT_TRUE(m);
        ours_sent.push_back(to_hex(*m));
      } else {
        // Python's own messages come out in order, so seen[n / 2] picks the one for turn n. When
        // we initiate, it writes only message 1, at index 0. When we respond, it writes messages 0
        // and 2, at indexes 0 and 1.
        seen = py(ours_sent);
        ASSERT_GT(seen.size(), static_cast<std::size_t>(n / 2)) << "python3-dissononce did not run";
        auto got = me.read_message(unhex(seen[n / 2]));
        ASSERT_TRUE(got) << got.error().display();
        heard = *got;
      }
    }
    // Once all our messages are in, python completes and prints three more lines after its
    // messages: the handshake hash, both transport keys, and the payload it read last. That gives
    // 1 + 3 lines when we initiate and 2 + 3 when we respond.
    seen = py(ours_sent);
    ASSERT_EQ(seen.size(), (we_start ? 1u : 2u) + 3u);
    ASSERT_TRUE(me.done());
    EXPECT_EQ(as_chars(heard), theirs_said);
    EXPECT_EQ(me.remote_static(), their_static.public_key);
    EXPECT_EQ(to_hex(me.handshake_hash()), seen[seen.size() - 3]);
    auto [i2r, r2i] = me.split();
    EXPECT_EQ(to_hex(i2r) + " " + to_hex(r2i), seen[seen.size() - 2]);
    EXPECT_EQ(as_chars(unhex(seen.back())), ours_said);
  }
}

TEST(NoiseXX, CompletesWithFreshKeysAndForwardSecrecy) {
  // Runs a whole handshake on a fresh pair, checks that both sides split to the same keys, and
  // returns the initiator's keys.
  auto run = [] {
    Pair p = fresh_pair();
    auto m1 = p.initiator.write_message({});
    EXPECT_TRUE(p.responder.read_message(*m1));
    auto m2 = p.responder.write_message(as_bytes("name"));
    EXPECT_TRUE(p.initiator.read_message(*m2));
    auto m3 = p.initiator.write_message({});
    EXPECT_TRUE(p.responder.read_message(*m3));
    EXPECT_TRUE(p.initiator.done() && p.responder.done());
    EXPECT_EQ(p.initiator.split(), p.responder.split());
    return p.initiator.split();
  };
  // Two handshakes never share keys: the ephemeral keys are fresh each time.
  EXPECT_NE(run(), run());
}

TEST(NoiseXX, RefusesWhatAHostileOrMistakenPeerSends) {
  // Carries a fresh pair through message 1 and returns the responder's message 2, for the
  // initiator to read or for a case to spoil first.
  auto through_two = [](Pair& p) {
    auto m1 = p.initiator.write_message({});
    EXPECT_TRUE(p.responder.read_message(*m1));
    return *p.responder.write_message(as_bytes("offerer"));
  };
  struct Case {
    const char* what;
    std::function<Result<Bytes>(Pair&)> act;
  } cases[] = {
      {"another prologue",
       [&](Pair&) {
         // Uses its own pair with different prologues. The prologue goes into the handshake hash,
         // so message 2 then fails to open on the initiator.
         Pair q = fresh_pair(as_bytes("one"), as_bytes("two"));
         return q.initiator.read_message(through_two(q));
       }},
      {"a flipped bit in message 2",
       [&](Pair& p) {
         Bytes m2 = through_two(p);
         m2[40] ^= 1;
         return p.initiator.read_message(m2);
       }},
      {"message 2 cut short",
       [&](Pair& p) { return p.initiator.read_message(ByteView(through_two(p)).first(95)); }},
      {"an ephemeral key of small order (all zeros)",
       [&](Pair& p) {
         // Reading the all-zero ephemeral in message 1 is expected to succeed; the refusal is
         // expected from the responder's next write.
         EXPECT_TRUE(p.responder.read_message(Bytes(32, 0)));
         return p.responder.write_message({});
       }},
      {"a message out of turn", [&](Pair& p) { return p.responder.write_message({}); }},
      {"message 1 shorter than a key",
       [&](Pair& p) { return p.responder.read_message(Bytes(31, 7)); }},
  };
  // Every case uses a new pair and must fail with the same text, whatever went wrong.
  for (const auto& c : cases) {
    Pair p = fresh_pair();
    auto r = c.act(p);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().display(), "fast: bad handshake") << c.what;
  }
  // After a failure the state refuses everything, so a half-done handshake is never split.
  Pair p = fresh_pair();
  Bytes m2 = through_two(p);
  // Flipping the last byte spoils message 2's final tag, so reading fails. After that the
  // initiator's write fails too, and it never reports done.
  m2.back() ^= 1;
  EXPECT_FALSE(p.initiator.read_message(m2));
  EXPECT_FALSE(p.initiator.write_message({}));
  EXPECT_FALSE(p.initiator.done());
}
