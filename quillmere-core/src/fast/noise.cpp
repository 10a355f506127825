/*
 * Runs the Noise XX handshake over X25519, ChaCha20-Poly1305 and SHA-256 through libsodium, and
 * makes the X25519 key pairs it uses. NoiseXX keeps a transcript hash h_, a chaining key ck_ and a
 * cipher key k_ with its counter n_. write_message and read_message take turns by step_: the
 * initiator writes messages 1 and 3, the responder message 2, and each mixes public keys and
 * Diffie-Hellman results into that state through mix_hash, mix_key and mix_dh. After the third
 * message, split derives the two transport keys from ck_, and a refused message marks the
 * handshake failed and wipes the symmetric state.
 */
#include "quillmere/fast/noise.hpp"

#include <sodium.h>

#include <cstring>

#include "quillmere/random.hpp"

namespace quillmere::fast {

namespace {

// Refusals from parsing, turn order, Diffie-Hellman and decryption all return this one error.
Error bad_handshake() {
  return err::Fast{"bad handshake"};
}

using Hmac = crypto_auth_hmacsha256_state;

// Hashes a then b as one message, so hkdf2 can append its counter byte after out1 without building
// a buffer; the state is zeroed after use.
void hmac(const Key32& key, ByteView a, ByteView b, Key32& out) {
  Hmac st;
  crypto_auth_hmacsha256_init(&st, key.data(), key.size());
  crypto_auth_hmacsha256_update(&st, a.data(), a.size());
  crypto_auth_hmacsha256_update(&st, b.data(), b.size());
  crypto_auth_hmacsha256_final(&st, out.data());
  sodium_memzero(&st, sizeof st);
}

// HKDF with two outputs, as the framework defines it for a chaining key and input key material.
void hkdf2(const Key32& ck, ByteView ikm, Key32& out1, Key32& out2) {
  // Trace: temp = HMAC(ck, ikm), out1 = HMAC(temp, 0x01), out2 = HMAC(temp, out1 || 0x02); only
  // temp is wiped here, because the outputs belong to the caller.
  Key32 temp;
  hmac(ck, ikm, {}, temp);
  const std::uint8_t one = 1, two = 2;
  hmac(temp, ByteView(&one, 1), {}, out1);
  hmac(temp, out1, ByteView(&two, 1), out2);
  sodium_memzero(temp.data(), temp.size());
}

// ChaCha20-Poly1305 nonce: four zero bytes, then the counter little-endian.
std::array<std::uint8_t, 12> nonce_for(std::uint64_t n) {
  std::array<std::uint8_t, 12> nonce{};
  // For example, n = 1 gives 00 00 00 00 01 00 00 00 00 00 00 00.
  store_le(nonce.data() + 4, n);
  return nonce;
}

}  // namespace

X25519Pair::~X25519Pair() {
  sodium_memzero(secret.data(), secret.size());
}

Result<X25519Pair> X25519Pair::generate() {
  if (sodium_init() < 0) return fail(err::Fast{"crypto init"});
  Key32 secret;
  if (!os_random(secret)) return fail(err::Fast{"random source"});
  // from_secret keeps its own copy, so the local secret can be zeroed before returning.
  X25519Pair pair = from_secret(secret);
  sodium_memzero(secret.data(), secret.size());
  return pair;
}

X25519Pair X25519Pair::from_secret(const Key32& secret) {
  X25519Pair pair;
  pair.secret = secret;
  crypto_scalarmult_base(pair.public_key.data(), pair.secret.data());
  return pair;
}

NoiseXX::NoiseXX(Role role, const X25519Pair& local, ByteView prologue) : role_(role), s_(local) {
  static_assert(kNoiseProtocolName.size() == 32, "the name is used as the first hash as it is");
  // The name is exactly 32 bytes, so it becomes h_ without hashing; ck_ starts equal to it, and
  // the prologue goes into h_, so two sides with different prologues fail at their first
  // decryption.
  std::memcpy(h_.data(), kNoiseProtocolName.data(), h_.size());
  ck_ = h_;
  mix_hash(prologue);
}

NoiseXX::~NoiseXX() {
  wipe();
}

void NoiseXX::wipe() {
  // Only the symmetric state is zeroed here; the key pairs zero their own secrets in their
  // destructors.
  for (Key32* k : {&ck_, &k_, &h_}) sodium_memzero(k->data(), k->size());
}

void NoiseXX::fix_ephemeral(const Key32& secret) {
  e_ = X25519Pair::from_secret(secret);
  e_fixed_ = true;
}

bool NoiseXX::writes_now() const {
  // Messages 1 and 3 are the initiator's, message 2 the responder's.
  return (step_ % 2 == 0) == (role_ == Role::Initiator);
}

void NoiseXX::mix_hash(ByteView data) {
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  crypto_hash_sha256_update(&st, h_.data(), h_.size());
  crypto_hash_sha256_update(&st, data.data(), data.size());
  crypto_hash_sha256_final(&st, h_.data());
}

// Each new k_ starts its nonces again at 0.
void NoiseXX::mix_key(ByteView input_key) {
  Key32 ck;
  hkdf2(ck_, input_key, ck, k_);
  ck_ = ck;
  sodium_memzero(ck.data(), ck.size());
  has_key_ = true;
  n_ = 0;
}

Bytes NoiseXX::encrypt_and_hash(ByteView plain) {
  Bytes out(plain.begin(), plain.end());
  if (has_key_) {
    // The ciphertext grows by kTagLen, and h_ is the associated data, so it is bound to everything
    // hashed so far.
    out.resize(plain.size() + kTagLen);
    const auto nonce = nonce_for(n_++);
    unsigned long long len = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &len, plain.data(), plain.size(),
                                              h_.data(), h_.size(), nullptr, nonce.data(),
                                              k_.data());
  }
  mix_hash(out);
  return out;
}

Result<Bytes> NoiseXX::decrypt_and_hash(ByteView cipher) {
  Bytes out(cipher.begin(), cipher.end());
  if (has_key_) {
    // n_ advances only after the tag checks out, so a rejected ciphertext leaves the counter where
    // it was.
    if (cipher.size() < kTagLen) return fail(bad_handshake());
    out.resize(cipher.size() - kTagLen);
    const auto nonce = nonce_for(n_);
    unsigned long long len = 0;
    if (crypto_aead_chacha20poly1305_ietf_decrypt(out.data(), &len, nullptr, cipher.data(),
                                                  cipher.size(), h_.data(), h_.size(), nonce.data(),
                                                  k_.data()) != 0)
      return fail(bad_handshake());
    ++n_;
  }
  // The ciphertext is hashed, not the plaintext, matching what the sender hashed.
  mix_hash(cipher);
  return out;
}

bool NoiseXX::mix_dh(const Key32& secret, const Key32& pub) {
  Key32 shared;
  // libsodium refuses a result of all zeros: a peer key of small order gives no secret.
  const bool ok = crypto_scalarmult(shared.data(), secret.data(), pub.data()) == 0;
  if (ok) mix_key(shared);
  sodium_memzero(shared.data(), shared.size());
  return ok;
}

Result<Bytes> NoiseXX::write_message(ByteView payload) {
  // A call out of turn, after the third message or after a failure is refused without marking the
  // handshake failed.
  if (failed_ || step_ >= 3 || !writes_now()) return fail(bad_handshake());
  if (sodium_init() < 0) return fail(err::Fast{"crypto init"});
  auto refuse = [&] {
    failed_ = true;
    wipe();
    return fail(bad_handshake());
  };
  Bytes msg;
  const bool initiator = role_ == Role::Initiator;
  if (step_ < 2) {  // "e": messages 1 and 2 open with the sender's ephemeral key
    if (!e_fixed_) {
      auto e = X25519Pair::generate();
      if (!e) return fail(e.error());
      e_ = *e;
    }
    append(msg, e_.public_key);
    mix_hash(e_.public_key);
  }
  // re_ was set when message 1 was read, and the ee result supplies the key that encrypts s.
  if (step_ == 1) {  // responder: ee, s, es
    if (!mix_dh(e_.secret, re_)) return refuse();
    append(msg, encrypt_and_hash(s_.public_key));
    if (!mix_dh(s_.secret, re_)) return refuse();
  } else if (step_ == 2 && initiator) {  // s, se
    append(msg, encrypt_and_hash(s_.public_key));
    if (!mix_dh(s_.secret, re_)) return refuse();
  }
  // In message 1 no key exists yet, so the payload goes out in plaintext.
  append(msg, encrypt_and_hash(payload));
  ++step_;
  return msg;
}

Result<Bytes> NoiseXX::read_message(ByteView message) {
  auto refuse = [&] {
    failed_ = true;
    wipe();
    return fail(bad_handshake());
  };
  // Unlike a write out of turn, a read out of turn marks the handshake failed.
  if (failed_ || step_ >= 3 || writes_now()) return refuse();
  ByteView rest = message;
  auto take = [&](std::size_t n, Key32& into) {
    if (rest.size() < n) return false;
    std::memcpy(into.data(), rest.data(), into.size());
    rest = rest.subspan(n);
    return true;
  };
  if (step_ < 2) {  // "e"
    if (!take(kKeyLen, re_)) return refuse();
    mix_hash(re_);
  }
  if (step_ == 1) {  // initiator reads: ee, s, es
    if (!mix_dh(e_.secret, re_)) return refuse();
    // The encrypted static key is kKeyLen bytes plus its tag.
    if (rest.size() < kKeyLen + kTagLen) return refuse();
    auto s = decrypt_and_hash(rest.first(kKeyLen + kTagLen));
    if (!s) return refuse();
    std::memcpy(rs_.data(), s->data(), kKeyLen);
    rest = rest.subspan(kKeyLen + kTagLen);
    if (!mix_dh(e_.secret, rs_)) return refuse();
  } else if (step_ == 2) {  // responder reads: s, se
    if (rest.size() < kKeyLen + kTagLen) return refuse();
    auto s = decrypt_and_hash(rest.first(kKeyLen + kTagLen));
    if (!s) return refuse();
    std::memcpy(rs_.data(), s->data(), kKeyLen);
    rest = rest.subspan(kKeyLen + kTagLen);
    if (!mix_dh(e_.secret, rs_)) return refuse();
  }
  // Whatever remains is the payload.
  auto payload = decrypt_and_hash(rest);
  if (!payload) return refuse();
  ++step_;
  return payload;
}

// Call this only after the third message; which key serves which direction is left to the caller.
std::pair<Key32, Key32> NoiseXX::split() const {
  std::pair<Key32, Key32> keys;
  hkdf2(ck_, {}, keys.first, keys.second);
  return keys;
}

}  // namespace quillmere::fast
