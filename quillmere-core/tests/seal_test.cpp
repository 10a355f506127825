/*
 * Checks the password-sealed format and the seal, unseal and streaming calls against a writer and
 * an opener built here directly on libsodium and libargon2. The layout used throughout is: "QMSL"
 * magic, a version byte, a suite byte, memory in KiB as 4 little-endian bytes, iterations, lanes,
 * a 16-byte salt, a 24-byte nonce, then XChaCha20-Poly1305 ciphertext with its 16-byte tag, with
 * the 52-byte header as associated data. That gives 68 bytes over the plaintext. Tests cover the
 * password length rule, the order in which bad headers are reported, the accepted settings range,
 * tampering, and streamed reads in uneven pieces.
 */
#include "quillmere/seal.hpp"

#include <argon2.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>

using namespace quillmere;

namespace {

// Sealed bytes built here from the layout alone, with fixed salt and nonce, so that opening is
// checked against an independent writer and the tests can use cheap key settings. Lane count 1
// goes through libsodium's Argon2id, others through libargon2 (libsodium has no lanes).
struct Settings {
  // These defaults are the cheapest settings unseal accepts, which keeps key derivation in these
  // tests fast.
  std::uint32_t memory = 8192;
  std::uint8_t iterations = 1;
  std::uint8_t lanes = 1;
};

// Both branches run Argon2id version 0x13 and fill a 32-byte key. libsodium takes memory in bytes,
// hence the * 1024, while argon2_hash takes KiB directly.
bool derive_independently(std::string_view pw, const std::uint8_t* salt, const Settings& s,
                          std::uint8_t key[32]) {
  if (s.lanes == 1) {
    return crypto_pwhash(key, 32, pw.data(), pw.size(), salt, s.iterations,
                         std::size_t{s.memory} * 1024, crypto_pwhash_ALG_ARGON2ID13) == 0;
  }
  return argon2_hash(s.iterations, s.memory, s.lanes, pw.data(), pw.size(), salt, 16, key, 32,
                     nullptr, 0, Argon2_id, ARGON2_VERSION_13) == ARGON2_OK;
}

// Offsets: 0-3 magic, 4 version 1, 5 suite 1, 6-9 memory, 10 iterations, 11 lanes, 12-27 salt,
// 28-51 nonce, 52 onward ciphertext and tag. Salt and nonce come from a fixed byte pattern, so
// output depends only on the inputs.
Bytes build_sealed(std::string_view plain, std::string_view pw, const Settings& s = {}) {
  Bytes out = to_bytes("QMSL");
  out.push_back(1);
  out.push_back(1);
  append_le<std::uint32_t>(out, s.memory);
  out.push_back(s.iterations);
  out.push_back(s.lanes);
  for (int i = 0; i < 16 + 24; ++i) out.push_back(static_cast<std::uint8_t>(0xA0 + i));
  std::uint8_t key[32];
  // The salt must already be written at offset 12 before deriving the key.
  EXPECT_TRUE(derive_independently(pw, out.data() + 12, s, key));
  // Resizing may move the buffer, so the pointers passed to the encrypt call are taken only
  // afterwards.
  out.resize(52 + plain.size() + 16);
  unsigned long long n = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      out.data() + 52, &n, reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size(),
      out.data(), 52, nullptr, out.data() + 28, key);
  return out;
}

// Opens what seal wrote without using the module (lane count 1 only).
std::optional<Bytes> open_independently(ByteView sealed, std::string_view pw) {
  // Settings are read back from bytes 6, 10 and 11. Callers pass at least 68 bytes, and the
  // plaintext size is the total less the 52-byte header and 16-byte tag.
  Settings s{load_le<std::uint32_t>(sealed.data() + 6), sealed[10], sealed[11]};
  std::uint8_t key[32];
  if (s.lanes != 1 || !derive_independently(pw, sealed.data() + 12, s, key)) return std::nullopt;
  Bytes plain(sealed.size() - 68);
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), nullptr, nullptr, sealed.data() + 52,
                                                 sealed.size() - 52, sealed.data(), 52,
                                                 sealed.data() + 28, key) != 0)
    return std::nullopt;
  return plain;
}

std::string message(const Result<Bytes>& r) {
  return r ? "(opened)" : r.error().display();
}

const std::string kAccented = "\xC3\xA9\xC3\xA0\xC3\xBC\xC3\xB6\xC3\xA7\xC3\xB1";  // 6 letters

}  // namespace

// Five ASCII characters are refused and six two-byte characters are accepted. A 6-byte string of 3
// characters is refused, so the limit lies between 5 and 6 characters, not bytes.
TEST(Seal, PasswordLengthCountsCharactersNotBytes) {
  struct Case {
    std::string password;
    bool accepted;
  } cases[] = {
      {"abcde", false},
      {"\xC3\xA9\xC3\xA0\xC3\xBC", false},  // 6 bytes, 3 characters
      {kAccented, true},                    // 12 bytes, 6 characters
  };
  for (const auto& c : cases) {
    auto sealed = seal(as_bytes("pack"), c.password);
    if (!c.accepted) {
      ASSERT_FALSE(sealed) << c.password;
      EXPECT_TRUE(sealed.error().is<err::Seal>());
      EXPECT_EQ(sealed.error().display(), "password is too short");
      continue;
    }
    ASSERT_TRUE(sealed) << message(sealed);
    auto opened = unseal(*sealed, c.password);
    ASSERT_TRUE(opened) << message(opened);
    EXPECT_EQ(*opened, to_bytes("pack"));
  }
}

TEST(Seal, WritesFixedSettingsAndFreshSaltAndNonce) {
  const Bytes input = to_bytes("the same pack bytes, sealed twice");
  auto a = seal(input, "correct horse");
  auto b = seal(input, "correct horse");
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->size(), input.size() + 68);
  ASSERT_EQ(b->size(), a->size());
  // Memory 32768 as little-endian bytes is 00 80 00 00, followed by 3 iterations and 1 lane.
  const Bytes fixed = {'Q', 'M', 'S', 'L', 1, 1, 0x00, 0x80, 0x00, 0x00, 3, 1};  // 32768 KiB
  EXPECT_EQ(Bytes(a->begin(), a->begin() + 12), fixed);
  EXPECT_EQ(Bytes(b->begin(), b->begin() + 12), fixed);
  auto range = [](const Bytes& v, std::size_t from, std::size_t to) {
    return Bytes(v.begin() + static_cast<std::ptrdiff_t>(from),
                 v.begin() + static_cast<std::ptrdiff_t>(to));
  };
  EXPECT_NE(range(*a, 12, 28), range(*b, 12, 28));  // salt
  EXPECT_NE(range(*a, 28, 52), range(*b, 28, 52));  // nonce
  EXPECT_NE(range(*a, 52, a->size()), range(*b, 52, b->size()));

  auto opened = unseal(*a, "correct horse");
  ASSERT_TRUE(opened) << message(opened);
  EXPECT_EQ(*opened, input);
  // The other one is opened without the module: Argon2id 0x13 over the header's settings and
  // salt, the whole header as associated data.
  EXPECT_EQ(open_independently(*b, "correct horse"), input);
}

// With no plaintext, only the 52-byte header and the 16-byte tag remain.
TEST(Seal, EmptyInputGivesTheSmallestSealedValue) {
  auto sealed = seal({}, kAccented);
  ASSERT_TRUE(sealed) << message(sealed);
  EXPECT_EQ(sealed->size(), 68u);
  EXPECT_TRUE(is_sealed(*sealed));
  auto opened = unseal(*sealed, kAccented);
  ASSERT_TRUE(opened) << message(opened);
  EXPECT_TRUE(opened->empty());
}

TEST(Seal, IsSealedLooksOnlyAtLengthAndMagic) {
  Bytes v(68, 0xEE);  // version, settings and tag all nonsense
  std::memcpy(v.data(), "QMSL", 4);
  EXPECT_TRUE(is_sealed(v));
  EXPECT_FALSE(is_sealed(ByteView(v).first(67)));
  v[3] = 'K';
  EXPECT_FALSE(is_sealed(v));
  EXPECT_FALSE(is_sealed({}));
}

// Order is shown by overlaps. A 67-byte value with version 2 reports "not sealed", so length and
// magic are checked first. Version 2 with memory 0 reports "newer", so version and suite come
// before settings. The accepted ranges are memory 8192 to 262144 KiB, iterations 1 to 10, and
// lanes 1 to 4.
TEST(Unseal, RefusesBadHeadersInOrderBeforeDerivingAKey) {
  const Bytes base = build_sealed("", "correct horse");  // 68 bytes, opens
  ASSERT_TRUE(unseal(base, "correct horse"));
  const std::string not_sealed = "not a password-protected payload";
  const std::string newer = "made by a newer Quillmere; update this app";
  const std::string unsafe = "unsafe key settings";
  // memory writes a little-endian value at offset 6; at sets one byte.
  auto memory = [](std::uint32_t m) { return [m](Bytes& b) { store_le(b.data() + 6, m); }; };
  auto at = [](std::size_t i, std::uint8_t v) { return [i, v](Bytes& b) { b[i] = v; }; };
  struct Case {
    const char* what;
    std::function<void(Bytes&)> change;
    std::string expected;
  } cases[] = {
      {"67 bytes", [](Bytes& b) { b.pop_back(); }, not_sealed},
      {"67 bytes, version 2", [](Bytes& b) { b.pop_back(), b[4] = 2; }, not_sealed},
      {"other magic", at(3, 'K'), not_sealed},
      {"version 2", at(4, 2), newer},
      {"version 0", at(4, 0), newer},
      {"suite 2", at(5, 2), newer},
      {"version 2, unsafe memory",
       [](Bytes& b) { b[4] = 2, store_le<std::uint32_t>(b.data() + 6, 0); }, newer},
      {"memory 8191", memory(8191), unsafe},
      {"memory 262145", memory(262145), unsafe},
      {"memory 2^32-1", memory(0xFFFFFFFF), unsafe},
      {"iterations 0", at(10, 0), unsafe},
      {"iterations 11", at(10, 11), unsafe},
      {"lanes 0", at(11, 0), unsafe},
      {"lanes 5", at(11, 5), unsafe},
  };
  for (const auto& c : cases) {
    Bytes v = base;
    c.change(v);
    auto r = unseal(v, "correct horse");
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(r.error().is<err::Seal>()) << c.what;
    EXPECT_EQ(r.error().display(), c.expected) << c.what;
  }
}

// Each upper limit is paired with minimal other settings. 262144 KiB is 256 MiB.
TEST(Unseal, AcceptsEverySettingsBoundary) {
  const Settings cases[] = {
      {8192, 1, 1},    // the cheapest accepted
      {262144, 1, 1},  // largest memory
      {8192, 10, 1},   // most iterations
      {8192, 1, 4},    // most lanes
  };
  for (const auto& s : cases) {
    const Bytes sealed = build_sealed("boundary", "correct horse", s);
    auto opened = unseal(sealed, "correct horse");
    ASSERT_TRUE(opened) << s.memory << "/" << int{s.iterations} << "/" << int{s.lanes} << ": "
                        << message(opened);
    EXPECT_EQ(*opened, to_bytes("boundary"));
  }
}

// The header is associated data and the settings feed the key, so any changed byte fails
// authentication. It is reported as a wrong password, not a format error.
TEST(Unseal, AnyChangedByteReadsAsWrongPassword) {
  const Bytes base = build_sealed("hello", "correct horse");
  ASSERT_TRUE(unseal(base, "correct horse"));

  std::vector<std::pair<std::string, Bytes>> variants;
  // Settings changed but still accepted: memory 8193, iterations 2, lanes 2.
  for (auto [at, value] : {std::pair{6, 0x01}, {10, 2}, {11, 2}}) {
    Bytes v = base;
    v[static_cast<std::size_t>(at)] = static_cast<std::uint8_t>(value);
    variants.emplace_back("settings byte " + std::to_string(at), v);
  }
  // Salt, nonce, ciphertext and tag, one byte at a time.
  for (std::size_t i = 12; i < base.size(); ++i) {
    Bytes v = base;
    v[i] ^= 0x01;
    variants.emplace_back("byte " + std::to_string(i), v);
  }
  for (const auto& [what, v] : variants) {
    auto r = unseal(v, "correct horse");
    ASSERT_FALSE(r) << what;
    EXPECT_TRUE(r.error().is<err::WrongPassword>()) << what;
    EXPECT_EQ(r.error().display(), "wrong password") << what;
  }
  // A changed last character, a dropped one and an empty password all report WrongPassword at
  // unseal.
  for (const char* pw : {"correct horsf", "correct hors", ""}) {
    auto r = unseal(base, pw);
    ASSERT_FALSE(r) << pw;
    EXPECT_TRUE(r.error().is<err::WrongPassword>()) << pw;
  }
}

namespace {

// Reads `bytes` in pieces of uneven, often short sizes, as pipes give them.
SealRead uneven_reader(ByteView bytes) {
  // Each call hands over at most the next size in the cycle 1, 7, 64, 4096, 1 MiB, 100003, limited
  // by the buffer and what is left. It returns 0 once everything is given. The viewed bytes must
  // outlive the reader.
  return [bytes, at = std::size_t{0},
          turn = 0u](std::span<std::uint8_t> to) mutable -> Result<std::size_t> {
    const std::size_t sizes[] = {1, 7, 64, 4096, 1u << 20, 100'003};
    const std::size_t n = std::min({to.size(), bytes.size() - at, sizes[turn++ % 6]});
    if (n != 0) std::memcpy(to.data(), bytes.data() + at, n);
    at += n;
    return n;
  };
}

// The sink appends every piece. Any failure from unseal_stream is passed through unchanged.
Result<Bytes> unseal_streamed(ByteView sealed, std::string_view pw) {
  Bytes out;
  auto ok = unseal_stream(
      uneven_reader(sealed),
      [&](ByteView b) -> Status {
        out.insert(out.end(), b.begin(), b.end());
        return {};
      },
      pw);
  if (!ok) return fail(ok.error());
  return out;
}

Bytes patterned(std::size_t n) {
  Bytes b(n);
  // Byte values vary with position within and across 512-byte stretches, so a misplaced or
  // repeated piece changes the result.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
  return b;
}

}  // namespace

// The streaming forms keep the format byte for byte: what seal_stream writes opens with
// libsodium's one-shot call, and what that call wrote opens with unseal_stream, at sizes around
// ChaCha20's 64-byte blocks and the 1 MiB pieces, read in uneven pieces.
TEST(SealStream, KeepsTheFormatByteForByteInBothDirections) {
  // The sizes sit on both sides of 64 bytes, 1 MiB and 2 MiB.
  for (std::size_t n : {0u, 1u, 63u, 64u, 65u, (1u << 20) - 1, 1u << 20, (2u << 20) + 17}) {
    const Bytes plain = patterned(n);
    const Bytes sealed = build_sealed(as_chars(plain), "correct horse");
    auto opened = unseal_streamed(sealed, "correct horse");
    ASSERT_TRUE(opened) << n << ": " << opened.error().display();
    EXPECT_EQ(*opened, plain) << n;
  }
  for (std::size_t n : {0u, 65u, (1u << 20) + 17}) {
    const Bytes plain = patterned(n);
    Bytes sealed;
    ASSERT_TRUE(seal_stream(
        uneven_reader(plain),
        [&](ByteView b) -> Status {
          sealed.insert(sealed.end(), b.begin(), b.end());
          return {};
        },
        "correct horse"));
    // Streaming adds the same fixed overhead as the one-shot form, whatever the reads' sizes.
    ASSERT_EQ(sealed.size(), n + kSealOverhead);
    EXPECT_EQ(open_independently(sealed, "correct horse"), plain) << n;
  }
}

TEST(SealStream, RefusesWhatUnsealRefuses) {
  // 70'000 bytes of plaintext, so byte 60'000 falls inside the ciphertext, which starts at 52.
  const Bytes base = build_sealed(as_chars(patterned(70'000)), "correct horse");
  struct Case {
    const char* what;
    Bytes sealed;
    std::string password, error;
  } cases[] = {
      {"67 bytes", Bytes(base.begin(), base.begin() + 67), "correct horse",
       "not a password-protected payload"},
      {"wrong password", base, "correct horsf", "wrong password"},
      {"a ciphertext byte", base, "correct horse", "wrong password"},
      {"the last byte of the tag", base, "correct horse", "wrong password"},
      {"one byte short", Bytes(base.begin(), base.end() - 1), "correct horse", "wrong password"},
      {"newer version", base, "correct horse", "made by a newer Quillmere; update this app"},
  };
  // The copies in cases are altered after construction, leaving base itself intact.
  cases[2].sealed[60'000] ^= 1;
  cases[3].sealed.back() ^= 0x80;
  cases[5].sealed[4] = 2;
  for (const Case& c : cases) {
    auto r = unseal_streamed(c.sealed, c.password);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().display(), c.error) << c.what;
  }
}
