#pragma once
// SPAKE2 over the Ed25519 group with identities A and B, compatible with the python-spake2
// construction: 33-byte messages (side byte and compressed element), password scalar from
// HKDF-SHA256, and a 32-byte key from the SHA-256 transcript.

#include <array>
#include <cstdint>

#include "quillmere/bytes.hpp"
#include "quillmere/error.hpp"

namespace quillmere::fast {

using Key32 = std::array<std::uint8_t, 32>;

class Spake2 {
 public:
  enum class Side : std::uint8_t { A = 0x41, B = 0x42 };
  static constexpr std::size_t kMessageSize = 33;

  // Draws the secret scalar from the operating system's random source.
  static Result<Spake2> start(Side side, ByteView password, ByteView id_a, ByteView id_b);
  // The same with a caller-chosen scalar (32 bytes little-endian, reduced): tests only.
  static Result<Spake2> start_with_scalar(Side side, ByteView password, ByteView id_a,
                                          ByteView id_b, const Key32& scalar);

  Spake2(Spake2&&) noexcept;
  Spake2& operator=(Spake2&&) noexcept;
  Spake2(const Spake2&) = delete;
  Spake2& operator=(const Spake2&) = delete;
  ~Spake2();

  const std::array<std::uint8_t, kMessageSize>& message() const { return msg_; }
  // The shared key, or Fast "bad handshake" for a malformed, same-side, reflected or
  // small-order message.
  Result<Key32> finish(ByteView peer_message) const;

 private:
  Spake2() = default;
  void wipe();

  Side side_ = Side::A;
  Key32 scalar_{};
  Key32 pw_scalar_{};
  Key32 pw_hash_{};
  Key32 id_a_hash_{};
  Key32 id_b_hash_{};
  std::array<std::uint8_t, kMessageSize> msg_{};
};

}  // namespace quillmere::fast
