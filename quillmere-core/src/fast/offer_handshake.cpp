#include "offer_handshake.hpp"

#include <sys/socket.h>

#include <cerrno>

namespace quillmere::fast {

namespace {

// Two frames of the largest size are all a fetcher may send before it waits for an answer.
constexpr std::size_t kMaxBuffered = 2 * (kPlainHeader + kMaxPlainBody);

}  // namespace

OfferHandshake::OfferHandshake(TcpStream stream, std::string_view pin, Clock::time_point deadline,
                               const TrustContext* trust)
    : stream_(std::move(stream)),
      deadline_(deadline),
      spake_(Spake2::start(Spake2::Side::B, as_bytes(pin), as_bytes(kFetcherIdentity),
                           as_bytes(kOffererIdentity))),
      trust_(trust) {
  (void)stream_.set_blocking(false);  // a failure shows as a read error in advance()
}

Result<std::optional<Bytes>> OfferHandshake::next_frame() {
  bool ended = false;
  while (in_.size() < kMaxBuffered) {
    std::uint8_t buf[kPlainHeader + kMaxPlainBody];
    const ssize_t n = ::recv(stream_.fd(), buf, std::min(sizeof buf, kMaxBuffered - in_.size()), 0);
    if (n > 0) {
      in_.insert(in_.end(), buf, buf + n);
      continue;
    }
    if (n == 0) {
      ended = true;
      break;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    return fail(io_error_errno(errno));
  }
  // A peer that is not this protocol is told from its first bytes, before the rest arrives.
  const ByteView head = ByteView(in_).first(std::min(in_.size(), kPlainHeader));
  if (!version_) {  // the first frame's version chooses the handshake
    auto v = plain_version(head);
    if (!v) return fail(v.error());
    version_ = *v;
  }
  auto body_len = check_plain_header(head, version_.value_or(kProtocolVersion));
  if (!body_len) return fail(body_len.error());
  if (in_.size() >= kPlainHeader && in_.size() >= kPlainHeader + *body_len) {
    Bytes body(in_.begin() + kPlainHeader, in_.begin() + kPlainHeader + *body_len);
    in_.erase(in_.begin(), in_.begin() + kPlainHeader + *body_len);
    return std::optional<Bytes>(std::move(body));
  }
  if (ended) return fail(err::Io{"unexpected end of file"});
  return std::optional<Bytes>();
}

std::optional<Result<Session>> OfferHandshake::advance() {
  using Out = std::optional<Result<Session>>;
  auto failed = [](Error e) { return Out(std::unexpected(std::move(e))); };
  for (;;) {
    auto frame = next_frame();
    if (!frame) return failed(frame.error());
    if (!*frame) return std::nullopt;
    if (trusted()) {
      if (auto done = answer_trusted(**frame)) return done;
      continue;
    }
    if (!answered_) {
      // As handshake() does: the fetcher's message, then ours, then the shared key.
      if (!spake_) return failed(spake_.error());
      if (auto st = write_plain(stream_, spake_->message()); !st) return failed(st.error());
      answered_ = true;
      auto shared = spake_->finish(**frame);
      if (!shared) return failed(shared.error());
      keys_ = std::make_unique<HandshakeKeys>();
      derive_handshake_keys(*shared, *keys_);
      continue;  // the tag may have come with it
    }
    if (!tag_matches(**frame, keys_->fetch_tag)) {
      // Zeros make a fetcher with the wrong PIN fail its own check instead of waiting.
      const std::array<std::uint8_t, 32> zeros{};
      (void)write_plain(stream_, zeros);
      return failed(err::WrongPin{});
    }
    if (auto st = write_plain(stream_, keys_->offer_tag); !st) return failed(st.error());
    if (auto st = stream_.set_blocking(true); !st) return failed(st.error());
    if (auto st = configure_stream(stream_); !st) return failed(st.error());
    return Out(
        Session(Sealer(keys_->offer_to_fetch), Sealer(keys_->fetch_to_offer), std::move(stream_)));
  }
}

}  // namespace quillmere::fast
