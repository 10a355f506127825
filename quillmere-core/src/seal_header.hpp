#pragma once
// What sealing in one piece and sealing as a stream share: the header's layout, the key
// settings written and accepted, and the key derived from a password.

#include <sodium.h>

#include <array>
#include <cstdint>
#include <string_view>

#include "quillmere/bytes.hpp"
#include "quillmere/error.hpp"
#include "quillmere/seal.hpp"

namespace quillmere::seal_detail {

// Field offsets inside the header.
inline constexpr std::size_t kVersionAt = 4, kSuiteAt = 5, kMemoryAt = 6, kIterationsAt = 10,
                             kLanesAt = 11, kSaltAt = 12, kNonceAt = 28;
inline constexpr std::size_t kSaltSize = 16;
inline constexpr std::size_t kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
inline constexpr std::size_t kKeySize = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
inline constexpr std::size_t kTagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;
static_assert(kNonceAt + kNonceSize == kSealHeaderSize);
static_assert(kSaltAt + kSaltSize == kNonceAt);
static_assert(kSealOverhead == kSealHeaderSize + kTagSize);

using Header = std::array<std::uint8_t, kSealHeaderSize>;

// The derived key lives only as long as this object and is wiped when it goes.
struct Key {
  std::array<std::uint8_t, kKeySize> bytes{};
  ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
};

inline Error seal_error(const char* reason) {
  return err::Seal{reason};
}

// libsodium picks its fastest code paths once; it is safe to call from any thread.
bool sodium_ready();

// A fresh header (the settings sealing writes, new salt and nonce) and its key; the errors seal
// gives ("password is too short", "no randomness", "key derivation failed").
Status new_header(std::string_view password, Header& header, Key& key);
// Checks a header and derives its key; the errors unseal gives before decrypting ("made by a
// newer Quillmere; update this app", "unsafe key settings", "key derivation failed").
Status open_header(ByteView header, std::string_view password, Key& key);

}  // namespace quillmere::seal_detail
