#pragma once
// The offerer's side of the PIN handshake, driven by readiness instead of blocking reads, so that
// one listening offerer can hold the handshakes of several connections at once and none of them
// can keep another waiting. It reads and writes exactly what handshake() does as the offerer.

#include <chrono>
#include <optional>
#include <string_view>

#include "keys.hpp"
#include "quillmere/fast/net.hpp"
#include "quillmere/fast/spake2.hpp"
#include "quillmere/fast/trust.hpp"
#include "quillmere/fast/wire.hpp"
#include "quillmere/fast/trusted_roles.hpp"

namespace quillmere::fast {

class OfferHandshake {
 public:
  using Clock = std::chrono::steady_clock;

  // Takes a connected stream, switched here to non-blocking; `deadline` is when the whole
  // handshake must be done. The fetcher's first frame chooses the PIN handshake or the trusted
  // one; `trust` null refuses the trusted one (the PIN only).
  OfferHandshake(TcpStream stream, std::string_view pin, Clock::time_point deadline,
                 const TrustContext* trust = nullptr);
  OfferHandshake(OfferHandshake&&) noexcept = default;
  OfferHandshake& operator=(OfferHandshake&&) noexcept = default;

  int fd() const { return stream_.fd(); }
  Clock::time_point deadline() const { return deadline_; }
  void postpone(Clock::duration by) { deadline_ += by; }

  // Takes what has arrived and answers it. None while more is needed; then the Session (its
  // stream blocking again, with the transfer's time-outs) or why the handshake failed.
  std::optional<Result<Session>> advance();
  // The fetcher chose the trusted handshake (known from its first frame).
  bool trusted() const { return version_ == kTrustedVersion; }

 private:
  // The body of the next plain frame once all of it is here, none while bytes are missing.
  Result<std::optional<Bytes>> next_frame();
  // One frame of the trusted handshake (offer_trusted.cpp); tells `trust` how it ended.
  std::optional<Result<Session>> answer_trusted(ByteView body);

  TcpStream stream_;
  Clock::time_point deadline_;
  Result<Spake2> spake_;
  Bytes in_;               // received, not yet taken
  bool answered_ = false;  // our SPAKE2 message went out; the next frame is the fetcher's tag
  std::unique_ptr<HandshakeKeys> keys_;
  const TrustContext* trust_ = nullptr;
  std::optional<std::uint8_t> version_;  // of the first frame
  std::unique_ptr<TrustedResponder> trusted_;
};

}  // namespace quillmere::fast
