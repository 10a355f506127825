/*
 * Validates, repairs and measures UTF-8 text, and does ASCII-only case folding and whitespace
 * trimming on string views. decode_len is the one strict decoder. It narrows the allowed range of
 * the second byte for some lead bytes, so overlong forms, surrogates and code points above
 * U+10FFFF are refused. utf8_char_len, is_valid_utf8 and lossy_utf8 all step through text with it.
 * lossy_utf8 also uses its `bad` count to replace each maximal invalid run with a single U+FFFD.
 */
#include "quillmere/text.hpp"

#include <cstdint>

namespace quillmere {

namespace {
// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is invalid. On failure
// `bad` is set to how many bytes form the maximal invalid subsequence (at least 1).
std::size_t decode_len(std::string_view s, std::size_t i, std::size_t& bad) {
  auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  std::uint8_t c = b(i);
  bad = 1;
  if (c < 0x80) return 1;
  std::size_t n;
  // Only the second byte gets lo/hi. E0 needs A0..BF, so there are no overlong three-byte forms.
  // ED needs 80..9F, so there are no surrogates. F0 needs 90..BF, and F4 needs 80..8F, so nothing
  // lies above U+10FFFF.
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < n; ++k) {
    // A sequence cut off by the end of the string fails, and bad counts the bytes accepted so far.
    // For example, "\xE2\x82" at the end gives bad = 2.
    if (i + k >= s.size()) return 0;
    std::uint8_t x = b(i + k);
    std::uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (x < l || x > h) return 0;
    bad = k + 1;
  }
  return n;
}
}  // namespace

std::size_t utf8_char_len(std::string_view s, std::size_t i) {
  std::size_t bad;
  return decode_len(s, i, bad);
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t bad;
    std::size_t n = decode_len(s, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t bad;
    std::size_t n = decode_len(s, i, bad);
    if (n == 0) {
      // Skipping `bad` bytes puts one replacement in for the whole invalid run. "\xE2\x82A"
      // becomes U+FFFD followed by "A".
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::size_t count_scalars(std::string_view s) {
  std::size_t n = 0;
  for (char ch : s)
    if ((static_cast<std::uint8_t>(ch) & 0xC0) != 0x80) ++n;
  return n;
}

// Bytes of 0x80 and above are left alone, so UTF-8 sequences pass through unchanged.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The result is a view into s, so it is valid only while s's storage is.
std::string_view trim_ws(std::string_view s) {
  auto ws = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace quillmere
