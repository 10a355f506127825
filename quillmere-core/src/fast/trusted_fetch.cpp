// The fetcher's trusted handshake over a blocking stream.

#include "quillmere/fast/trust.hpp"
#include "quillmere/fast/trusted_roles.hpp"

namespace quillmere::fast {

namespace {

// An offerer that does not speak the trusted handshake closes the connection on its first
// frame; so does one that stops for any other reason before answering.
Error no_answer(const Error& e) {
  if (!e.is<err::Io>()) return e;
  return err::NotTrusted{
      "the sender did not answer the handshake without PIN (it may run an older Quillmere); "
      "receive with its PIN"};
}

}  // namespace

Result<TrustedSession> trusted_handshake(TcpStream stream, const TrustContext& trust) {
  TrustedInitiator me(trust);
  auto first = me.first();
  if (!first) return fail(first.error());
  if (auto st = write_plain(stream, *first, kTrustedVersion); !st) return fail(st.error());
  auto offer = read_plain(stream, kTrustedVersion);
  if (!offer) return fail(no_answer(offer.error()));
  auto answer = me.on_offer(*offer);
  if (!answer.reply.empty()) {
    auto sent = write_plain(stream, answer.reply, kTrustedVersion);
    if (!answer.error && !sent) return fail(sent.error());
  }
  if (answer.error) return fail(*answer.error);
  auto verdict = read_plain(stream, kTrustedVersion);
  if (!verdict) return fail(verdict.error());
  auto keys = me.on_verdict(*verdict);
  if (!keys) return fail(keys.error());
  TrustedPeer peer = keys->peer;
  return TrustedSession{Session(Sealer(keys->write), Sealer(keys->read), std::move(stream)),
                        std::move(peer)};
}

}  // namespace quillmere::fast
