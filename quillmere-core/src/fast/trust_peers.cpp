// Fingerprints, the names handshakes carry, and how a peer compares with the trusted computers.

#include <algorithm>

#include "quillmere/fast/trust.hpp"
#include "quillmere/hash.hpp"
#include "quillmere/text.hpp"

namespace quillmere::fast {

// Keeps the first 32 hex digits of the key's BLAKE3 hash, which are the first 16 bytes of the
// digest.
std::string key_fingerprint(const PublicKey& key) {
  return blake3_hex(key).substr(0, 32);
}

// Splits the 32 digits into groups of four with one space between them: eight groups, 39
// characters in all.
std::string spaced_fingerprint(const PublicKey& key) {
  const std::string hex = key_fingerprint(key);
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 4) {
    if (i > 0) out += ' ';
    out += hex.substr(i, 4);
  }
  return out;
}

// Makes the name valid UTF-8, then keeps at most kMaxPeerName bytes. Received names and this
// computer's own name both pass through here, so they obey the same cap.
std::string wire_name(std::string_view name) {
  std::string valid = lossy_utf8(name);
  if (valid.size() <= kMaxPeerName) return valid;
  // valid is longer than kMaxPeerName here, so valid[cut] exists. If that byte continues a
  // character, cut moves back to the character's first byte and the whole partial character is
  // dropped.
  std::size_t cut = kMaxPeerName;
  // Back to the first byte of a character: continuation bytes are 10xxxxxx.
  while (cut > 0 && (static_cast<unsigned char>(valid[cut]) & 0xC0) == 0x80) --cut;
  valid.resize(cut);
  return valid;
}

// A key match wins even when the claimed name differs, and returns the stored entry with its
// stored name. With no key match, a claimed name already held by a trusted entry gives KeyChanged,
// and anything else gives Unknown. Both of those return the claimed name with the presented key.
PeerCheck check_peer(std::span<const TrustedPeer> trusted, const PublicKey& key,
                     std::string_view claimed_name) {
  auto by_key = std::find_if(trusted.begin(), trusted.end(),
                             [&](const TrustedPeer& p) { return p.key == key; });
  if (by_key != trusted.end()) return {PeerCheck::Outcome::Trusted, *by_key};
  const bool name_taken = std::any_of(trusted.begin(), trusted.end(),
                                      [&](const TrustedPeer& p) { return p.name == claimed_name; });
  return {name_taken ? PeerCheck::Outcome::KeyChanged : PeerCheck::Outcome::Unknown,
          TrustedPeer{std::string(claimed_name), key, {}}};
}

TrustContext TrustContext::from(const KeyStore& store, std::string name) {
  TrustContext t;
  t.identity = store.identity();
  t.name = wire_name(name);
  t.peers = store.peers();
  t.store_dir = store.dir();
  return t;
}

}  // namespace quillmere::fast
