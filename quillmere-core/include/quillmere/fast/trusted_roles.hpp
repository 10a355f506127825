#pragma once
// The two roles of the trusted handshake as message-in, message-out state machines, without I/O:
// the fetcher's blocking trusted_handshake() and the offerer's readiness-driven OfferHandshake
// both drive them, and the fuzz target feeds them directly.
//
// Every message is the body of a plain frame of version kTrustedVersion:
//
//   fetcher -> offerer   Noise message 1 (e)
//   offerer -> fetcher   Noise message 2 (e, ee, s, es; payload: the offerer's name)
//                        or one refusal byte (the offerer takes no trusted transfers)
//   fetcher -> offerer   Noise message 3 (s, se; payload: the fetcher's name)
//                        or one refusal byte (the fetcher does not trust the offerer's key)
//   offerer -> fetcher   one byte: 0 accepted, else why the fetcher's key was refused
//
// after which both sides use the Noise transport keys in the encrypted Session. Each side judges
// the other's key only once the handshake has proved it, and a fetcher shows its own key only
// to an offerer it trusts.

#include <memory>
#include <optional>

#include "quillmere/fast/trust.hpp"

namespace quillmere::fast {

inline constexpr std::string_view kTrustedPrologue = "QMFT trusted handshake v1";

enum class Refusal : std::uint8_t { Accepted = 0, NotTrusted = 1, KeyChanged = 2, TrustOff = 3 };

// The keys of an accepted trusted handshake and whom they are with; wiped when dropped.
struct TrustedKeys {
  Key32 write{}, read{};
  TrustedPeer peer;

  TrustedKeys() = default;
  TrustedKeys(TrustedKeys&&) noexcept = default;
  TrustedKeys& operator=(TrustedKeys&&) noexcept = default;
  ~TrustedKeys();
};

// The fetcher, which starts.
class TrustedInitiator {
 public:
  explicit TrustedInitiator(const TrustContext& trust);
  NoiseXX& noise() { return noise_; }  // tests fix the ephemeral key through it

  Result<Bytes> first();
  struct Answer {
    Bytes reply;                 // to send, when not empty
    std::optional<Error> error;  // the handshake ends with this (after the reply)
  };
  // The offerer's message 2, or its refusal.
  Answer on_offer(ByteView body);
  // The offerer's verdict on this side's key.
  Result<TrustedKeys> on_verdict(ByteView body);

 private:
  const TrustContext& trust_;
  NoiseXX noise_;
  TrustedPeer offerer_;
};

// The offerer, which answers. `trust` null: this offer takes the PIN only, and says so.
class TrustedResponder {
 public:
  explicit TrustedResponder(const TrustContext* trust);

  struct Step {
    Bytes reply;                              // to send first, when not empty
    std::optional<Result<TrustedKeys>> done;  // set once the handshake is over
  };
  Step on_frame(ByteView body);
  // Whom the last refusal was about (its name and key), for the warning.
  const TrustedPeer& fetcher() const { return fetcher_; }

 private:
  const TrustContext* trust_;
  std::unique_ptr<NoiseXX> noise_;
  TrustedPeer fetcher_;
};

}  // namespace quillmere::fast
