/*
 * Runs both roles of a Noise XX handshake in which each side checks the other's static key and
 * claimed name against its trusted peers. The initiator sends message 1 with no payload. It checks
 * the offerer's name from message 2 and answers either with message 3, which carries its own name,
 * or with a one-byte refusal. It then reads a one-byte verdict. The responder is fed one frame at
 * a time through on_frame: the first frame creates its Noise state, and the second ends in a
 * one-byte verdict. A body of exactly one byte is always a refusal or verdict, never a Noise
 * message.
 */
#include "quillmere/fast/trusted_roles.hpp"

#include <sodium.h>

#include "quillmere/text.hpp"

namespace quillmere::fast {

namespace {

Error not_trusted(std::string text) {
  return err::NotTrusted{std::move(text)};
}

std::string in_quotes(std::string_view name) {
  return "\"" + std::string(name) + "\"";
}

// What a refused peer is told, and what this side reports.
Error refusal_error(const PeerCheck& check, bool we_fetch) {
  if (check.outcome == PeerCheck::Outcome::KeyChanged) return err::KeyChanged{check.peer.name};
  if (we_fetch)
    return not_trusted("the sender " + in_quotes(check.peer.name) +
                       " is not a trusted computer here; receive with its PIN");
  return not_trusted("a computer named " + in_quotes(check.peer.name) +
                     " asked to receive without the PIN, but it is not a trusted computer here");
}

// Unknown and NotTrusted both go out as NotTrusted; only KeyChanged is told apart.
Refusal refusal_of(const PeerCheck& check) {
  return check.outcome == PeerCheck::Outcome::KeyChanged ? Refusal::KeyChanged
                                                         : Refusal::NotTrusted;
}

Bytes one_byte(Refusal r) {
  return Bytes{static_cast<std::uint8_t>(r)};
}

// An overlong or broken name from the peer is cut the same way as local names.
std::string peer_name(ByteView payload) {
  return wire_name(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
}

// The initiator writes with the initiator-to-responder key and the responder reads with it, so
// each side's write key is the other's read key. The split copies are wiped once they are copied
// into k; the destructor wipes k's copies.
TrustedKeys keys_of(const NoiseXX& noise, bool initiator, TrustedPeer peer) {
  auto [i2r, r2i] = noise.split();
  TrustedKeys k;
  k.write = initiator ? i2r : r2i;
  k.read = initiator ? r2i : i2r;
  k.peer = std::move(peer);
  sodium_memzero(i2r.data(), i2r.size());
  sodium_memzero(r2i.data(), r2i.size());
  return k;
}

}  // namespace

TrustedKeys::~TrustedKeys() {
  sodium_memzero(write.data(), write.size());
  sodium_memzero(read.data(), read.size());
}

TrustedInitiator::TrustedInitiator(const TrustContext& trust)
    : trust_(trust), noise_(NoiseXX::Role::Initiator, trust.identity, as_bytes(kTrustedPrologue)) {}

// The fetcher's name goes out only in message 3, after it has checked the offerer.
Result<Bytes> TrustedInitiator::first() {
  return noise_.write_message({});
}

TrustedInitiator::Answer TrustedInitiator::on_offer(ByteView body) {
  // A single byte means the responder refused message 1; TrustOff is the only refusal expected
  // here.
  if (body.size() == 1) {
    if (body[0] == static_cast<std::uint8_t>(Refusal::TrustOff))
      return {{},
              not_trusted("the sender takes no transfers without the PIN; receive with its PIN")};
    return {{}, err::Fast{"bad handshake"}};
  }
  auto payload = noise_.read_message(body);
  if (!payload) return {{}, payload.error()};
  const PeerCheck check = check_peer(trust_.peers, noise_.remote_static(), peer_name(*payload));
  if (check.outcome != PeerCheck::Outcome::Trusted)
    return {one_byte(refusal_of(check)), refusal_error(check, true)};
  // Kept for on_verdict, which names the offerer in its errors and hands it over with the keys.
  offerer_ = check.peer;
  auto third = noise_.write_message(as_bytes(trust_.name));
  if (!third) return {{}, third.error()};
  return {std::move(*third), std::nullopt};
}

Result<TrustedKeys> TrustedInitiator::on_verdict(ByteView body) {
  // The verdict is valid only after message 3 was written, so this also rejects a call without a
  // successful on_offer.
  if (body.size() != 1 || !noise_.done()) return fail(err::Fast{"bad handshake"});
  switch (static_cast<Refusal>(body[0])) {
    case Refusal::Accepted:
      return keys_of(noise_, true, offerer_);
    case Refusal::NotTrusted:
      return fail(not_trusted("the sender " + in_quotes(offerer_.name) +
                              " does not trust this computer (any more); receive with its PIN"));
    case Refusal::KeyChanged:
      return fail(not_trusted(
          "the sender " + in_quotes(offerer_.name) +
          " remembers another key under this computer's name (was this computer set up again?) "
          "and refused it; forget this computer there and pair again with the PIN"));
    default:
      return fail(err::Fast{"bad handshake"});
  }
}

// A null trust context refuses the first frame with TrustOff.
TrustedResponder::TrustedResponder(const TrustContext* trust) : trust_(trust) {}

TrustedResponder::Step TrustedResponder::on_frame(ByteView body) {
  if (!noise_) {  // the fetcher's message 1
    if (!trust_)
      return {one_byte(Refusal::TrustOff),
              fail(not_trusted("a computer asked to receive without the PIN; this send takes "
                               "the PIN only"))};
    noise_ = std::make_unique<NoiseXX>(NoiseXX::Role::Responder, trust_->identity,
                                       as_bytes(kTrustedPrologue));
    auto opened = noise_->read_message(body);
    if (!opened) return {{}, fail(opened.error())};
    auto second = noise_->write_message(as_bytes(trust_->name));
    if (!second) return {{}, fail(second.error())};
    return {std::move(*second), std::nullopt};
  }
  // The handshake finishes on the second frame; any later frame is malformed.
  if (noise_->done()) return {{}, fail(err::Fast{"bad handshake"})};
  if (body.size() == 1)  // the fetcher does not trust this computer
    return {{},
            fail(not_trusted("a computer asked to receive without the PIN but does not trust this "
                             "one; it can receive with the PIN"))};
  auto payload = noise_->read_message(body);
  if (!payload) return {{}, fail(payload.error())};
  const PeerCheck check = check_peer(trust_->peers, noise_->remote_static(), peer_name(*payload));
  // Recorded even when the fetcher is refused.
  fetcher_ = check.peer;
  if (check.outcome != PeerCheck::Outcome::Trusted)
    return {one_byte(refusal_of(check)), fail(refusal_error(check, false))};
  return {one_byte(Refusal::Accepted), keys_of(*noise_, false, check.peer)};
}

}  // namespace quillmere::fast
