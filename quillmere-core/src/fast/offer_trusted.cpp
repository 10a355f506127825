// The offerer's side of the trusted handshake inside OfferHandshake, and what it tells the front
// end: whom a connection is with, or whom it refused and why.

#include "offer_handshake.hpp"

namespace quillmere::fast {

namespace {

std::string address_of(const TcpStream& stream) {
  auto addr = stream.peer_addr();
  return addr ? addr->to_string() : std::string("an unknown address");
}

}  // namespace

std::optional<Result<Session>> OfferHandshake::answer_trusted(ByteView body) {
  using Out = std::optional<Result<Session>>;
  if (!trusted_) trusted_ = std::make_unique<TrustedResponder>(trust_);
  TrustedResponder::Step step = trusted_->on_frame(body);
  if (!step.reply.empty()) {
    auto sent = write_plain(stream_, step.reply, kTrustedVersion);
    if (!sent && !step.done) return Out(std::unexpected(sent.error()));
  }
  if (!step.done) return std::nullopt;
  if (!*step.done) {
    const Error& why = step.done->error();
    if (trust_ && (why.is<err::KeyChanged>() || why.is<err::NotTrusted>()))
      trust_->tell({TrustEvent::Kind::Refused, trusted_->fetcher(), why,
                    "a connection from " + address_of(stream_)});
    return Out(std::unexpected(why));
  }
  TrustedKeys& keys = **step.done;
  if (auto st = stream_.set_blocking(true); !st) return Out(std::unexpected(st.error()));
  if (auto st = configure_stream(stream_); !st) return Out(std::unexpected(st.error()));
  trust_->tell({TrustEvent::Kind::Connected, keys.peer, std::nullopt, {}});
  return Out(Session(Sealer(keys.write), Sealer(keys.read), std::move(stream_)));
}

}  // namespace quillmere::fast
