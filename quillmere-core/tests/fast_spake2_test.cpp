/*
 * Checks the Spake2 exchange against python-spake2 playing the other side, checks that a different
 * password or identity gives a different key, and checks that every malformed peer message is
 * refused with one error. The python side takes fixed entropy. Running it once for its message,
 * and again with ours added for its key, therefore yields the same message twice. run_python
 * writes the script to a temp file once per process and returns its standard output, which lines
 * splits.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "quillmere/fast/spake2.hpp"
#include "quillmere/fast/wire.hpp"

using namespace quillmere;
using namespace quillmere::fast;

namespace {

// Runs one side of python-spake2 with fixed entropy: prints its message and, when given the
// peer's message, the key (both hex).
constexpr const char* kPeerScript = R"(
import sys
from binascii import hexlify, unhexlify
from spake2 import SPAKE2_A, SPAKE2_B
side, pw, ida, idb, ent = sys.argv[1:6]
entropy = unhexlify(ent)
cls = SPAKE2_A if side == "A" else SPAKE2_B
s = cls(pw.encode(), idA=ida.encode(), idB=idb.encode(), entropy_f=lambda n: entropy[:n])
print(hexlify(s.start()).decode())
if len(sys.argv) > 6:
    print(hexlify(s.finish(unhexlify(sys.argv[6]))).decode())
)";

// The pid in the file name keeps test processes running at the same time from sharing a script.
// The file is written on construction and removed on destruction.
struct PeerScript {
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("qm_spake2_peer_" + std::to_string(getpid()) + ".py");
  PeerScript() { std::ofstream(path) << kPeerScript; }
  ~PeerScript() { std::filesystem::remove(path); }
};

std::string run_python(const std::vector<std::string>& args) {
  // Static, so the script is written on first use and removed at exit.
  static const PeerScript script;
  std::string cmd = "/usr/bin/python3 " + script.path.string();
  for (const auto& a : args) cmd += " '" + a + "'";
  FILE* f = popen(cmd.c_str(), "r");
  // An empty result when popen fails makes the caller's line-count check fail.
  if (!f) return {};
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, f)) out += buf;
  pclose(f);
  return out;
}

// Lower-case hex, high nibble first, the same form python's hexlify prints.
std::string hex(ByteView b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto v : b) {
    out += kDigits[v >> 4];
    out += kDigits[v & 15];
  }
  return out;
}

Bytes unhex(std::string_view s) {
  Bytes out(s.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::uint8_t>(std::stoi(std::string(s.substr(2 * i, 2)), nullptr, 16));
  return out;
}

// Only newline-terminated lines are kept; any text after the last newline is dropped.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0, nl;
  while ((nl = s.find('\n', start)) != std::string::npos) {
    out.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

const std::string kIdA(kFetcherIdentity), kIdB(kOffererIdentity);

}  // namespace

TEST(Spake2, AgreesWithPythonSpake2InBothRoles) {
  const std::string entropy(128, 'a');  // 64 bytes of 0xaa as hex
  for (const std::string pw : {"0000", "4711", "9999"}) {
    for (const auto ours : {Spake2::Side::A, Spake2::Side::B}) {
      // Python plays the side we are not.
      const std::string py_side = ours == Spake2::Side::A ? "B" : "A";
      auto first = lines(run_python({py_side, pw, kIdA, kIdB, entropy}));
      ASSERT_EQ(first.size(), 1u) << "python3-spake2 did not run";
      auto me = Spake2::start(ours, as_bytes(pw), as_bytes(kIdA), as_bytes(kIdB));
      ASSERT_TRUE(me);
      auto second = lines(run_python({py_side, pw, kIdA, kIdB, entropy, hex(me->message())}));
      ASSERT_EQ(second.size(), 2u);
      // Fixed entropy makes python's message the same in both runs, so the key from the second run
      // belongs to the message our side finishes with.
      EXPECT_EQ(second[0], first[0]);  // deterministic python side
      auto key = me->finish(unhex(first[0]));
      ASSERT_TRUE(key) << key.error().display();
      EXPECT_EQ(hex(*key), second[1]) << "password " << pw;
    }
  }
}

TEST(Spake2, DifferentPasswordsOrIdentitiesGiveDifferentKeys) {
  // Only B's identity argument varies while A always uses the real pair, so a mismatch means the
  // two sides disagree about B.
  auto run = [](std::string_view pw_a, std::string_view pw_b, std::string_view id_b) {
    auto a = Spake2::start(Spake2::Side::A, as_bytes(pw_a), as_bytes(kIdA), as_bytes(kIdB));
    auto b = Spake2::start(Spake2::Side::B, as_bytes(pw_b), as_bytes(kIdA), as_bytes(id_b));
    auto ka = a->finish(b->message());
    auto kb = b->finish(a->message());
    EXPECT_TRUE(ka && kb);
    return *ka == *kb;
  };
  EXPECT_TRUE(run("1234", "1234", kIdB));
  EXPECT_FALSE(run("1234", "1235", kIdB));
  EXPECT_FALSE(run("1234", "1234", "someone else!!!"));
}

TEST(Spake2, MalformedMessagesAreBadHandshake) {
  auto a = Spake2::start(Spake2::Side::A, as_bytes("1234"), as_bytes(kIdA), as_bytes(kIdB));
  auto b = Spake2::start(Spake2::Side::B, as_bytes("1234"), as_bytes(kIdA), as_bytes(kIdB));
  ASSERT_TRUE(a && b);
  const auto good = b->message();
  // A well-formed message is one side byte followed by a 32-byte element, 33 bytes in all, as the
  // 32- and 34-byte cases show. with() builds one from a chosen side byte and element.
  auto with = [&](std::uint8_t side, Bytes elem) {
    Bytes m{side};
    append(m, elem);
    return m;
  };
  Bytes identity(32, 0);
  identity[0] = 1;
  Bytes order_two(32, 0xff);  // (0, -1): y = p - 1
  order_two[0] = 0xec;
  order_two[31] = 0x7f;
  Bytes non_canonical(32, 0xff);  // y = 2^255 - 1 >= p
  non_canonical[31] = 0x7f;
  Bytes off_curve(32, 0);
  off_curve[0] = 2;  // y = 2 has no x on the curve
  Bytes good_elem(good.begin() + 1, good.end());
  Bytes mixed = good_elem;  // the peer's element plus a point of order two is not in the subgroup
  {
    Bytes t(32);
    ASSERT_EQ(crypto_core_ed25519_add(t.data(), good_elem.data(), order_two.data()), 0);
    mixed = t;
  }
  struct Case {
    const char* what;
    Bytes msg;
  } cases[] = {
      {"32 bytes", Bytes(good.begin(), good.end() - 1)},
      {"34 bytes",
       [&] {
         Bytes m(good.begin(), good.end());
         m.push_back(0);
         return m;
       }()},
      {"empty", {}},
      {"own side byte", with('A', good_elem)},
      {"symmetric side byte", with('S', good_elem)},
      {"identity", with('B', identity)},
      {"order two", with('B', order_two)},
      {"non-canonical", with('B', non_canonical)},
      {"not on curve", with('B', off_curve)},
      {"outside the subgroup", with('B', mixed)},
      {"reflected", with('B', Bytes(a->message().begin() + 1, a->message().end()))},
  };
  // Each bad message must fail with the same text, and none may spoil the state: finishing with
  // the good message still succeeds at the end.
  for (const auto& c : cases) {
    auto k = a->finish(c.msg);
    ASSERT_FALSE(k) << c.what;
    EXPECT_EQ(k.error().display(), "fast: bad handshake") << c.what;
  }
  EXPECT_TRUE(a->finish(good));
}
