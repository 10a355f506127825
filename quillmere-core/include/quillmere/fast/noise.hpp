#pragma once
// Noise_XX_25519_ChaChaPoly_SHA256, as the Noise Protocol Framework (revision 34) defines it: the
// handshake state of one side, fed and drained one message at a time, with no I/O of its own.
//
//   -> e
//   <- e, ee, s, es
//   -> s, se
//
// Both sides prove their long-term (static) X25519 keys, and the transport keys come from the
// ephemeral keys as well, so a stolen long-term key does not open earlier sessions. Built from
// libsodium's X25519, ChaCha20-Poly1305 (IETF), SHA-256 and HMAC-SHA256.

#include <cstdint>
#include <string_view>
#include <utility>

#include "quillmere/bytes.hpp"
#include "quillmere/error.hpp"
#include "quillmere/fast/spake2.hpp"

namespace quillmere::fast {

inline constexpr std::string_view kNoiseProtocolName = "Noise_XX_25519_ChaChaPoly_SHA256";

// An X25519 key pair; the secret is wiped when the pair is dropped.
struct X25519Pair {
  Key32 secret{};
  Key32 public_key{};

  static Result<X25519Pair> generate();
  // Any 32 bytes are a secret (X25519 clamps them); the public key is computed from it.
  static X25519Pair from_secret(const Key32& secret);

  X25519Pair() = default;
  X25519Pair(const X25519Pair&) = default;
  X25519Pair& operator=(const X25519Pair&) = default;
  ~X25519Pair();
};

class NoiseXX {
 public:
  enum class Role : std::uint8_t { Initiator, Responder };
  static constexpr std::size_t kKeyLen = 32;
  static constexpr std::size_t kTagLen = 16;

  // `local` is this side's static key pair; `prologue` binds both sides to the same context (a
  // different prologue fails the handshake).
  NoiseXX(Role role, const X25519Pair& local, ByteView prologue);
  NoiseXX(const NoiseXX&) = delete;
  NoiseXX& operator=(const NoiseXX&) = delete;
  NoiseXX(NoiseXX&&) noexcept = default;
  NoiseXX& operator=(NoiseXX&&) noexcept = default;
  ~NoiseXX();

  // Tests only: the ephemeral key this side sends instead of a random one.
  void fix_ephemeral(const Key32& secret);

  // The next handshake message, carrying `payload` (encrypted once a key exists).
  Result<Bytes> write_message(ByteView payload);
  // Takes the peer's next message; returns its payload. Fast "bad handshake" when the message
  // is malformed, fails authentication or carries a key that gives no shared secret; any
  // failure ends the handshake (later calls fail too).
  Result<Bytes> read_message(ByteView message);

  bool done() const { return step_ == 3 && !failed_; }
  // The peer's static public key, known after its "s" token (message 2 or 3).
  const Key32& remote_static() const { return rs_; }
  const Key32& handshake_hash() const { return h_; }
  // Once done: the transport keys, initiator-to-responder first, both with nonces from 0.
  std::pair<Key32, Key32> split() const;

 private:
  bool writes_now() const;
  void mix_hash(ByteView data);
  void mix_key(ByteView input_key);
  Bytes encrypt_and_hash(ByteView plain);
  Result<Bytes> decrypt_and_hash(ByteView cipher);
  [[nodiscard]] bool mix_dh(const Key32& secret, const Key32& pub);
  void wipe();

  Role role_;
  int step_ = 0;  // messages handled so far
  bool failed_ = false;
  X25519Pair s_, e_;
  bool e_fixed_ = false;
  Key32 rs_{}, re_{};
  Key32 ck_{}, h_{}, k_{};
  bool has_key_ = false;
  std::uint64_t n_ = 0;
};

}  // namespace quillmere::fast
