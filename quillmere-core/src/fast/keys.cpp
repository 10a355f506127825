/*
 * Derives one connection's four keys from the SPAKE2 shared secret through an intermediate root
 * key, wipes the secret, the root and, on destruction, the keys themselves, and checks received
 * confirmation tags in constant time.
 */
#include "keys.hpp"

#include <sodium.h>

#include <cstring>

#include "quillmere/fast/wire.hpp"
#include "quillmere/hash.hpp"

namespace quillmere::fast {

HandshakeKeys::~HandshakeKeys() {
  for (Key32* k : {&offer_to_fetch, &fetch_to_offer, &fetch_tag, &offer_tag})
    sodium_memzero(k->data(), k->size());
}

void derive_handshake_keys(Key32& shared, HandshakeKeys& out) {
  Key32 root{};
  blake3_derive_key(kRootContext, shared, root);
  // The caller's shared secret is zeroed once the root exists, so it must not be used again
  // afterwards.
  sodium_memzero(shared.data(), shared.size());
  blake3_derive_key(kOfferToFetchContext, root, out.offer_to_fetch);
  blake3_derive_key(kFetchToOfferContext, root, out.fetch_to_offer);
  blake3_keyed_hash(root, as_bytes(kFetcherLabel), out.fetch_tag);
  blake3_keyed_hash(root, as_bytes(kOffererLabel), out.offer_tag);
  sodium_memzero(root.data(), root.size());
}

bool tag_matches(ByteView got, const Key32& want) {
  if (got.size() != want.size()) return false;
  // Copying into a Key32 after the size check lets constant_eq compare two fixed 32-byte keys.
  Key32 a;
  std::memcpy(a.data(), got.data(), a.size());
  return constant_eq(a, want);
}

}  // namespace quillmere::fast
