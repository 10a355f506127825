/*
 * Encodes bytes as unpadded base64url and decodes such text strictly, makes a link's random token
 * and key, joins them into a URL with the token in the path and the key in the fragment, and picks
 * the smallest QR version from 3 to 20 at level M whose byte capacity holds the URL.
 */
#include "quillmere/browser/link.hpp"

#include "quillmere/random.hpp"

namespace quillmere::browser {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Inverse of kAlphabet: each of its 64 characters maps to its index, and anything else, '='
// included, gives -1.
int digit_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

}  // namespace

std::string base64url(ByteView bytes) {
  std::string out;
  // Four characters per three bytes, rounded up: 5 bytes reserve (20 + 2) / 3 = 7, exactly what
  // they encode to.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (const std::uint8_t b : bytes) {
    // Six bits leave as soon as they are there. One byte 0xFF gives '_' from its top six bits, and
    // its last two become 'w' once the tail step pads them with four zero bits.
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(acc >> bits) & 63];
    }
  }
  if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 63];
  return out;
}

std::optional<Bytes> from_base64url(std::string_view text) {
  // One leftover character holds fewer than 8 bits: no byte string encodes to that length.
  if (text.size() % 4 == 1) return std::nullopt;
  Bytes out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char c : text) {
    const int v = digit_value(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
  }
  // The unused low bits of the last character must be zero, so each byte string has one text.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

Result<LinkSecrets> LinkSecrets::generate() {
  LinkSecrets s;
  if (!os_random(s.token) || !os_random(s.key)) return fail(err::Seal{"no randomness"});
  return s;
}

std::string LinkSecrets::token_text() const {
  return base64url(token);
}
std::string LinkSecrets::key_text() const {
  return base64url(key);
}

std::string link_url(const fast::SocketAddr& where, const LinkSecrets& secrets) {
  return "http://" + where.to_string() + "/" + secrets.token_text() + "#" + secrets.key_text();
}

}  // namespace quillmere::browser

namespace quillmere::browser {

Result<QrMatrix> link_qr_matrix(std::string_view url) {
  for (std::uint8_t v = 3; v <= 20; ++v) {
    auto cap = qr_byte_capacity(v, QrEcc::M);
    if (cap && *cap >= url.size()) return encode_qr_matrix(as_bytes(url), v, QrEcc::M);
  }
  return fail(err::Qr{"link too long for a code"});
}

}  // namespace quillmere::browser
