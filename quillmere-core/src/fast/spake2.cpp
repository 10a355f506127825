/*
 * Runs one side of a SPAKE2 exchange over Ed25519 with libsodium. start picks a secret scalar,
 * derives a password scalar and hashes of the password and both identities, and builds a message
 * of a side byte followed by the 32-byte blinded point. finish checks the peer's message, removes
 * the peer's blinding to reach the shared point, and hashes a transcript into a 32-byte key. Both
 * sides put the A side's element before the B side's, so they reach the same key. Secrets are
 * wiped on destruction and when an object is moved from.
 */
#include "quillmere/fast/spake2.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "quillmere/random.hpp"

namespace quillmere::fast {

namespace {

// The blinding elements M and N: python-spake2's arbitrary_element(b"M") and (b"N") for
// Ed25519, fixed by that construction.
constexpr std::uint8_t kM[32] = {0x15, 0xcf, 0xd1, 0x8e, 0x38, 0x59, 0x52, 0x98, 0x2b, 0x6a, 0x8f,
                                 0x8c, 0x78, 0x54, 0x96, 0x3b, 0x58, 0xe3, 0x43, 0x88, 0xc8, 0xe6,
                                 0xda, 0xe8, 0x91, 0xdb, 0x75, 0x64, 0x81, 0xa0, 0x23, 0x12};
constexpr std::uint8_t kN[32] = {0xf0, 0x4f, 0x2e, 0x7e, 0xb7, 0x34, 0xb2, 0xa8, 0xf8, 0xb4, 0x72,
                                 0xea, 0xf9, 0xc3, 0xc6, 0x32, 0x57, 0x6a, 0xc6, 0x4a, 0xea, 0x65,
                                 0x0b, 0x49, 0x6a, 0x8a, 0x20, 0xff, 0x00, 0xe5, 0x83, 0xc3};

// Every rejected peer message gets this same error, whatever check failed.
Error bad_handshake() {
  return err::Fast{"bad handshake"};
}

Key32 sha256(ByteView data) {
  Key32 out;
  crypto_hash_sha256(out.data(), data.data(), data.size());
  return out;
}

// HKDF-SHA256 (empty salt, info "SPAKE2 pw", 48 bytes) read as a big-endian number mod L.
Key32 password_to_scalar(ByteView password) {
  // Extract step: prk is HMAC-SHA256 over the password, keyed with the salt.
  std::uint8_t prk[32];
  const std::uint8_t zero_salt[32] = {};
  crypto_auth_hmacsha256(prk, password.data(), password.size(), zero_salt);
  static constexpr char kInfo[] = "SPAKE2 pw";
  std::uint8_t okm[64] = {};  // two HMAC blocks, 48 bytes used
  std::uint8_t block[32 + sizeof kInfo] = {};
  std::size_t prev = 0;
  // Expand step: T(1) = HMAC(prk, info || 1), T(2) = HMAC(prk, T(1) || info || 2). prev is zero on
  // the first round so no earlier block goes in; block then keeps T(i) for the next round.
  for (std::uint8_t i = 1; i <= 2; ++i) {
    crypto_auth_hmacsha256_state st;
    crypto_auth_hmacsha256_init(&st, prk, sizeof prk);
    crypto_auth_hmacsha256_update(&st, block, prev);
    // sizeof kInfo - 1 leaves out the string's terminating zero.
    crypto_auth_hmacsha256_update(&st, reinterpret_cast<const std::uint8_t*>(kInfo),
                                  sizeof kInfo - 1);
    crypto_auth_hmacsha256_update(&st, &i, 1);
    crypto_auth_hmacsha256_final(&st, okm + 32 * (i - 1));
    std::memcpy(block, okm + 32 * (i - 1), 32);
    prev = 32;
  }
  // The 48 bytes are read big-endian, so they are reversed into the low end: okm[47] becomes
  // wide[0] and okm[0] becomes wide[47]. The zero top 16 bytes leave the number unchanged before
  // the reduction mod L.
  std::uint8_t wide[64] = {};  // little-endian for libsodium's reduction
  for (std::size_t i = 0; i < 48; ++i) wide[i] = okm[47 - i];
  Key32 scalar;
  crypto_core_ed25519_scalar_reduce(scalar.data(), wide);
  sodium_memzero(prk, sizeof prk);
  sodium_memzero(okm, sizeof okm);
  sodium_memzero(block, sizeof block);
  sodium_memzero(wide, sizeof wide);
  return scalar;
}

// sodium_init returns 0 on first success and 1 when already initialised; only a negative result is
// a failure.
bool ensure_sodium() {
  return sodium_init() >= 0;
}

}  // namespace

Result<Spake2> Spake2::start(Side side, ByteView password, ByteView id_a, ByteView id_b) {
  if (!ensure_sodium()) return fail(err::Fast{"crypto init"});
  std::uint8_t wide[64];
  // Reducing 64 random bytes mod L gives a scalar with negligible bias, unlike reducing 32.
  if (!os_random(wide)) return fail(err::Fast{"random source"});
  Key32 scalar;
  crypto_core_ed25519_scalar_reduce(scalar.data(), wide);
  sodium_memzero(wide, sizeof wide);
  auto r = start_with_scalar(side, password, id_a, id_b, scalar);
  sodium_memzero(scalar.data(), scalar.size());
  return r;
}

Result<Spake2> Spake2::start_with_scalar(Side side, ByteView password, ByteView id_a, ByteView id_b,
                                         const Key32& scalar) {
  if (!ensure_sodium()) return fail(err::Fast{"crypto init"});
  Spake2 s;
  s.side_ = side;
  s.scalar_ = scalar;
  s.pw_scalar_ = password_to_scalar(password);
  s.pw_hash_ = sha256(password);
  s.id_a_hash_ = sha256(id_a);
  s.id_b_hash_ = sha256(id_b);
  // X* = x*G + w*M on side A; side B blinds with N.
  std::uint8_t xg[32], wm[32];
  const std::uint8_t* blind = side == Side::A ? kM : kN;
  // The noclamp calls use the scalars as they are, already reduced mod L; a nonzero result from
  // any of the three ends the start.
  if (crypto_scalarmult_ed25519_base_noclamp(xg, s.scalar_.data()) != 0 ||
      crypto_scalarmult_ed25519_noclamp(wm, s.pw_scalar_.data(), blind) != 0 ||
      crypto_core_ed25519_add(s.msg_.data() + 1, xg, wm) != 0)
    return fail(err::Fast{"spake2 start"});
  // The side byte lets finish refuse a message tagged with its own side.
  s.msg_[0] = static_cast<std::uint8_t>(side);
  return s;
}

Result<Key32> Spake2::finish(ByteView peer) const {
  const auto other = side_ == Side::A ? Side::B : Side::A;
  if (peer.size() != kMessageSize || peer[0] != static_cast<std::uint8_t>(other))
    return fail(bad_handshake());
  const std::uint8_t* elem = peer.data() + 1;
  // Only canonical elements of the prime-order subgroup (never the identity or small order).
  if (crypto_core_ed25519_is_valid_point(elem) != 1) return fail(bad_handshake());
  if (std::memcmp(elem, msg_.data() + 1, 32) == 0) return fail(bad_handshake());  // reflection
  // Each side removes the blinding the peer added: A subtracts w*N, B subtracts w*M. Then it
  // multiplies by its own scalar, and both reach the same point.
  const std::uint8_t* unblind = side_ == Side::A ? kN : kM;
  std::uint8_t wu[32], t[32], k[32];
  if (crypto_scalarmult_ed25519_noclamp(wu, pw_scalar_.data(), unblind) != 0 ||
      crypto_core_ed25519_sub(t, elem, wu) != 0 ||
      crypto_scalarmult_ed25519_noclamp(k, scalar_.data(), t) != 0) {
    sodium_memzero(k, sizeof k);
    return fail(bad_handshake());
  }
  // x_msg is always A's element and y_msg B's, whichever side runs this, so both hash one order.
  const std::uint8_t* x_msg = side_ == Side::A ? msg_.data() + 1 : elem;
  const std::uint8_t* y_msg = side_ == Side::A ? elem : msg_.data() + 1;
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  crypto_hash_sha256_update(&st, pw_hash_.data(), 32);
  crypto_hash_sha256_update(&st, id_a_hash_.data(), 32);
  crypto_hash_sha256_update(&st, id_b_hash_.data(), 32);
  crypto_hash_sha256_update(&st, x_msg, 32);
  crypto_hash_sha256_update(&st, y_msg, 32);
  crypto_hash_sha256_update(&st, k, 32);
  Key32 key;
  crypto_hash_sha256_final(&st, key.data());
  sodium_memzero(k, sizeof k);
  sodium_memzero(t, sizeof t);
  return key;
}

Spake2::Spake2(Spake2&& o) noexcept
    : side_(o.side_),
      scalar_(o.scalar_),
      pw_scalar_(o.pw_scalar_),
      pw_hash_(o.pw_hash_),
      id_a_hash_(o.id_a_hash_),
      id_b_hash_(o.id_b_hash_),
      msg_(o.msg_) {
  // The source is wiped after the copy, so its secrets live only in the new object.
  o.wipe();
}

Spake2& Spake2::operator=(Spake2&& o) noexcept {
  if (this != &o) {
    side_ = o.side_;
    scalar_ = o.scalar_;
    pw_scalar_ = o.pw_scalar_;
    pw_hash_ = o.pw_hash_;
    id_a_hash_ = o.id_a_hash_;
    id_b_hash_ = o.id_b_hash_;
    msg_ = o.msg_;
    o.wipe();
  }
  return *this;
}

Spake2::~Spake2() {
  wipe();
}

// Only the two scalars and the password hash are cleared; the identity hashes and the message
// stay.
void Spake2::wipe() {
  sodium_memzero(scalar_.data(), scalar_.size());
  sodium_memzero(pw_scalar_.data(), pw_scalar_.size());
  sodium_memzero(pw_hash_.data(), pw_hash_.size());
}

}  // namespace quillmere::fast
