#pragma once
// What a browser needs to reach an offer and open its content: a token that names the offer in
// the path (it travels in the clear) and a key that only the link's fragment carries (browsers
// never send the fragment, so it stays on the two devices).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quillmere/bytes.hpp"
#include "quillmere/error.hpp"
#include "quillmere/fast/net.hpp"
#include "quillmere/qr.hpp"

namespace quillmere::browser {

inline constexpr std::size_t kTokenBytes = 16;  // 128 bits
inline constexpr std::size_t kKeyBytes = 32;    // 256 bits
// Their base64url forms without padding.
inline constexpr std::size_t kTokenChars = 22;
inline constexpr std::size_t kKeyChars = 43;

struct LinkSecrets {
  std::array<std::uint8_t, kTokenBytes> token{};
  std::array<std::uint8_t, kKeyBytes> key{};

  // Fresh random secrets from the operating system; Seal "no randomness" when it has none.
  static Result<LinkSecrets> generate();
  std::string token_text() const;
  std::string key_text() const;
};

// "http://ADDRESS:PORT/TOKEN#KEY" ("[v6]" for IPv6 addresses).
std::string link_url(const fast::SocketAddr& where, const LinkSecrets& secrets);

// The link as a QR code a phone's camera opens: the smallest version from 3 to 20 at level M.
Result<QrMatrix> link_qr_matrix(std::string_view url);

// Base64url (RFC 4648, section 5) without padding, as the page reads it.
std::string base64url(ByteView bytes);
// The bytes of unpadded base64url text; none for any other character, padding or a length that
// no byte string has.
std::optional<Bytes> from_base64url(std::string_view text);

}  // namespace quillmere::browser
