#pragma once
// The keys of one connection, derived alike by both ends from SPAKE2's shared key: one key per
// direction and one confirmation tag per role. Wiped however they are left.

#include "quillmere/bytes.hpp"
#include "quillmere/fast/spake2.hpp"

namespace quillmere::fast {

struct HandshakeKeys {
  Key32 offer_to_fetch{}, fetch_to_offer{}, fetch_tag{}, offer_tag{};

  HandshakeKeys() = default;
  HandshakeKeys(const HandshakeKeys&) = delete;
  HandshakeKeys& operator=(const HandshakeKeys&) = delete;
  ~HandshakeKeys();
};

// The key schedule (BLAKE3 key derivation from a root key, keyed hashes for the tags). Wipes
// `shared` once it is used.
void derive_handshake_keys(Key32& shared, HandshakeKeys& out);

// A received confirmation tag against the expected one: exactly 32 bytes, compared in constant
// time.
bool tag_matches(ByteView got, const Key32& want);

}  // namespace quillmere::fast
