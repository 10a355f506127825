#pragma once
// Password sealing: a pack (or any bytes) encrypted under a key derived from a password.
//
// Sealed bytes are a 52-byte header ("QMSL", version, suite, Argon2id memory/iterations/lanes,
// salt, nonce) followed by the XChaCha20-Poly1305 ciphertext and tag. The header is the
// associated data, so changing any of its bytes reads as a wrong password.

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

#include "quillmere/bytes.hpp"
#include "quillmere/error.hpp"

namespace quillmere {

inline constexpr std::size_t kSealHeaderSize = 52;
// Header plus the 16-byte tag: the smallest sealed value, the seal of empty input.
inline constexpr std::size_t kSealOverhead = kSealHeaderSize + 16;
// Passwords are counted in Unicode scalar values, not bytes.
inline constexpr std::size_t kMinPasswordChars = 6;

// Seals `plain` with a fresh salt and nonce (32 MiB, 3 iterations, 1 lane). One key derivation,
// so it takes a noticeable fraction of a second: call it off the interface thread.
[[nodiscard]] Result<Bytes> seal(ByteView plain, std::string_view password);

// Opens sealed bytes. A wrong password and tampered bytes both give WrongPassword.
[[nodiscard]] Result<Bytes> unseal(ByteView sealed, std::string_view password);

// The streaming forms, for inputs too large to hold: `read` puts up to its buffer's size of the
// next input bytes into it and says how many (0 at the end); `write` takes the next output bytes.
using SealRead = std::function<Result<std::size_t>(std::span<std::uint8_t>)>;
using SealWrite = std::function<Status(ByteView)>;

// seal, in bounded memory: the same sealed bytes, handed to `write` in order.
[[nodiscard]] Status seal_stream(const SealRead& read, const SealWrite& write,
                                 std::string_view password);
// unseal, in bounded memory, with the same checks and errors. The plaintext goes to `write` as
// it is decrypted, before the tag at the end is checked: unless this returns success, whatever
// was written must be thrown away unseen.
[[nodiscard]] Status unseal_stream(const SealRead& read, const SealWrite& write,
                                   std::string_view password);

// At least 68 bytes beginning with "QMSL"; the rest of the header is not looked at.
bool is_sealed(ByteView bytes);

}  // namespace quillmere
