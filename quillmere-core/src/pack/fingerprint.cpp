/*
 * Fingerprints a pack as the BLAKE3 hex digest of all its bytes, and shortens such hex for
 * display.
 */
#include "quillmere/fingerprint.hpp"

#include <fmt/format.h>

#include "quillmere/hash.hpp"

namespace quillmere {

std::string pack_fingerprint(ByteView pack) {
  return blake3_hex(pack);
}

std::string short_fingerprint(std::string_view hex) {
  // Hex of 20 characters or fewer is returned whole, because the short form is always 24
  // characters: two groups of 8, a space, an ellipsis and a space, then the last 4.
  if (hex.size() <= 20) return std::string(hex);
  return fmt::format("{} {} \u2026 {}", hex.substr(0, 8), hex.substr(8, 8),
                     hex.substr(hex.size() - 4));
}

}  // namespace quillmere
