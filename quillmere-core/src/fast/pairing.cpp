// Remembering each other after a PIN transfer, inside the session the PIN authenticated: a key
// that arrives here can only come from the computer that knew the PIN.

#include <cstring>

#include "quillmere/date.hpp"
#include "quillmere/fast/trust.hpp"

namespace quillmere::fast {

namespace {

// Sent as the second byte of a two-byte decline; declined_text treats any value other than
// NameTaken as a failure to store.
enum class Declined : std::uint8_t { NameTaken = 1, NotStored = 2 };

// Layout: the kind byte, the 32-byte public key, then the name bytes, which parse_pair reads back
// from offset 33.
Bytes pair_message(const TrustContext& trust) {
  Bytes m{kPairKind};
  append(m, trust.identity.public_key);
  append(m, std::string_view(trust.name));
  return m;
}

// The peer in a Pair message, dated today; none when the message is not one.
std::optional<TrustedPeer> parse_pair(ByteView m) {
  // A Pair message needs at least one name byte (2 + 32 bytes) and at most kMaxPeerName of them; a
  // 40-byte message, for example, carries a 7-byte name.
  if (m.size() < 2 + 32 || m.size() > 1 + 32 + kMaxPeerName || m[0] != kPairKind)
    return std::nullopt;
  TrustedPeer p;
  std::memcpy(p.key.data(), m.data() + 1, 32);
  p.name = wire_name(std::string_view(reinterpret_cast<const char*>(m.data()) + 33, m.size() - 33));
  p.since = local_date();
  return p;
}

std::string declined_text(ByteView m, bool by_sender) {
  const std::string who = by_sender ? "the sender" : "the receiver";
  if (m.size() == 2 && m[1] == static_cast<std::uint8_t>(Declined::NameTaken))
    return who +
           " already trusts another computer under this computer's name; forget it there "
           "first";
  return who + " could not remember this computer";
}

void not_paired(const TrustContext& trust, std::string text, TrustedPeer peer = {}) {
  trust.tell({TrustEvent::Kind::NotPaired, std::move(peer), std::nullopt, std::move(text)});
}

// The write's result is ignored because the caller reports the pairing as failed either way.
void decline(Session& session, Declined why) {
  const std::uint8_t m[2] = {kPairDeclinedKind, static_cast<std::uint8_t>(why)};
  (void)session.write(ByteView(m, 2));
}

// Stores `peer` in the key store; the error says why not.
Status store(const TrustContext& trust, const TrustedPeer& peer) {
  auto found = KeyStore::load(trust.store_dir);
  if (!found) return fail(found.error());
  // The load can succeed yet find no store, which is reported apart from a failed load.
  if (!*found) return fail(err::KeyStore{"the key store is gone"});
  return (*found)->remember(peer);
}

// A name clash is recognised only by the text of the store's error.
Declined reason_of(const Error& e) {
  return e.display().find("already trusted") != std::string::npos ? Declined::NameTaken
                                                                  : Declined::NotStored;
}

}  // namespace

// The fetcher speaks first: it sends its Pair, takes the offerer's Pair or decline, stores the
// peer, then confirms with Paired. Without remember it sends nothing.
void pair_as_fetcher(Session& session, const TrustContext& trust) {
  if (!trust.remember) return;
  if (!session.write(pair_message(trust)))
    return not_paired(trust, "the connection ended before the computers could remember each other");
  auto answer = session.read();
  // An offerer that did not choose to remember reads and sends nothing, so no answer arrives.
  if (!answer || answer->empty())
    return not_paired(trust,
                      "the sender did not choose to remember this computer; both sides must choose "
                      "it");
  if ((*answer)[0] == kPairDeclinedKind) return not_paired(trust, declined_text(*answer, true));
  auto peer = parse_pair(*answer);
  if (!peer) return not_paired(trust, "the sender's answer was not a pairing");
  if (auto stored = store(trust, *peer); !stored) {
    // The offerer waits for Paired before it stores, so this decline keeps it from storing a
    // pairing this side lacks.
    decline(session, reason_of(stored.error()));
    return not_paired(trust, stored.error().display(), *peer);
  }
  const std::uint8_t paired = kPairedKind;
  (void)session.write(ByteView(&paired, 1));
  trust.tell({TrustEvent::Kind::Paired, *peer, std::nullopt, {}});
}

// The offerer reads the Pair, checks it, answers with its own, and stores only after the fetcher's
// Paired, so it never stores what the fetcher failed to store.
void pair_as_offerer(Session& session, const TrustContext& trust) {
  if (!trust.remember) return;
  auto asked = session.read();
  if (!asked || asked->empty())
    return not_paired(trust,
                      "the receiver did not choose to remember this computer; both sides must "
                      "choose it");
  auto peer = parse_pair(*asked);
  if (!peer) return not_paired(trust, "the receiver's message was not a pairing");
  // Checked before answering, so that the receiver stores nothing this side will refuse.
  const PeerCheck check = check_peer(trust.peers, peer->key, peer->name);
  if (check.outcome == PeerCheck::Outcome::KeyChanged) {
    decline(session, Declined::NameTaken);
    return not_paired(trust,
                      "another computer is already trusted under the name \"" + peer->name +
                          "\"; forget it first",
                      *peer);
  }
  if (!session.write(pair_message(trust)))
    return not_paired(trust, "the connection ended before the computers could remember each other");
  auto confirmed = session.read();
  if (!confirmed || confirmed->empty())
    return not_paired(trust, "the connection ended before the computers could remember each other");
  // Anything other than Paired, a decline included, is reported through declined_text.
  if ((*confirmed)[0] != kPairedKind) return not_paired(trust, declined_text(*confirmed, false));
  if (auto stored = store(trust, *peer); !stored)
    return not_paired(trust, stored.error().display(), *peer);
  trust.tell({TrustEvent::Kind::Paired, *peer, std::nullopt, {}});
}

Status require_pin_or_trust(std::string_view pin, const TrustContext* trust) {
  // An empty PIN is allowed only with a trust context, which selects the trusted handshake.
  if (pin.empty() && trust) return {};
  return require_pin(pin);
}

Result<Session> fetcher_handshake(TcpStream stream, std::string_view pin,
                                  const TrustContext* trust) {
  // A PIN, or no trust context, selects the PIN handshake; the trusted one runs only with an empty
  // PIN and a trust context.
  if (!pin.empty() || !trust) return handshake(std::move(stream), pin, true);
  auto got = trusted_handshake(std::move(stream), *trust);
  if (!got) return fail(got.error());
  trust->tell({TrustEvent::Kind::Connected, got->peer, std::nullopt, {}});
  return std::move(got->session);
}

}  // namespace quillmere::fast
