// Text from elsewhere (entry names, a ticket's device name, paths in errors) made safe to print.

#include <fmt/format.h>

#include <cstdint>
#include <optional>

#include "cli.hpp"
#include "quillmere/text.hpp"

namespace quillmere::cli {

namespace {

// The code point of the valid UTF-8 character at s[i] and its length, or none.
std::optional<std::pair<std::uint32_t, std::size_t>> decode(std::string_view s, std::size_t i) {
  const std::size_t n = utf8_char_len(s, i);
  if (n == 0) return std::nullopt;
  const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[i + k]); };
  std::uint32_t cp = n == 1 ? b(0) : b(0) & (0x7Fu >> n);
  for (std::size_t k = 1; k < n; ++k) cp = cp << 6 | (b(k) & 0x3Fu);
  return std::pair{cp, n};
}

// Characters that act on the terminal or reorder what is shown, rather than show themselves.
bool acts(std::uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto ch = decode(text, i);
    if (!ch) {
      out += fmt::format("\\x{:02x}", static_cast<std::uint8_t>(text[i]));
      ++i;
      continue;
    }
    const auto [cp, n] = *ch;
    if (!acts(cp))
      out.append(text.substr(i, n));
    else if (cp == '\n')
      out += "\\n";
    else if (cp == '\t')
      out += "\\t";
    else if (cp == '\r')
      out += "\\r";
    else if (cp < 0x80)
      out += fmt::format("\\x{:02x}", cp);
    else
      out += fmt::format("\\u{{{:04x}}}", cp);
    i += n;
  }
  return out;
}

std::string json_printable(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size();) {
    const auto ch = decode(json, i);
    const std::size_t n = ch ? ch->second : 1;
    // C0 never appears raw in JSON strings, and outside them it is the layout's own white space.
    if (ch && ch->first >= 0x7F && acts(ch->first))
      out += fmt::format("\\u{:04x}", ch->first);
    else
      out.append(json.substr(i, n));
    i += n;
  }
  return out;
}

}  // namespace quillmere::cli
