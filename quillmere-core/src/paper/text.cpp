// Text on the page: PDF string escaping for the standard fonts' WinAnsi encoding, clipping and
// text objects.

#include "quillmere/text.hpp"

#include <fmt/format.h>

#include "quillmere/paper_layout.hpp"

namespace quillmere::paper {

namespace {

// Calls f(code point, start byte, length) for every character of valid UTF-8.
template <typename F>
void for_each_char(std::string_view s, F&& f) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto lead = static_cast<unsigned char>(s[i]);
    // The byte length comes from the lead byte alone. A sequence cut short at the end of the
    // string is shortened so no read goes past it.
    std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (i + len > s.size()) len = s.size() - i;
    // Keeps the lead byte's payload bits: 0x7F >> 2 is 0x1F for two bytes, 0x0F for three and 0x07
    // for four.
    char32_t cp = len == 1 ? lead : lead & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    f(cp, i, len);
    i += len;
  }
}

}  // namespace

std::string escape(std::string_view utf8) {
  const std::string valid = lossy_utf8(utf8);
  std::string out;
  out.reserve(valid.size());
  for_each_char(valid, [&](char32_t cp, std::size_t, std::size_t) {
    // Parentheses and backslash delimit and escape PDF literal strings, so they are escaped.
    if (cp == U'(' || cp == U')' || cp == U'\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(cp));
    } else if (cp >= 0x20 && cp <= 0x7E) {
      out.push_back(static_cast<char>(cp));
    } else if (cp == 0x2013 || cp == 0x2014) {
      out.push_back('-');
    } else if (cp == 0x2019) {
      out.push_back('\'');
    } else if (cp >= 0xA0 && cp <= 0xFF) {
      out += fmt::format("\\{:03o}", static_cast<unsigned>(cp));
    } else {
      out.push_back('?');
    }
  });
  return out;
}

std::string clip(std::string_view text, std::size_t limit) {
  const std::string valid = lossy_utf8(text);
  if (count_scalars(valid) <= limit) return valid;
  // Three characters are left for "...", so a clipped result is exactly limit characters, for
  // example 77 plus "..." for a limit of 80. A limit under 3 yields "..." alone.
  const std::size_t keep = limit >= 3 ? limit - 3 : 0;
  std::size_t end = 0, chars = 0;
  for_each_char(valid, [&](char32_t, std::size_t start, std::size_t len) {
    // end advances only through the first keep characters, so it ends on a character boundary.
    if (chars++ < keep) end = start + len;
  });
  return valid.substr(0, end) + "...";
}

void text(std::string& stream, Font font, double size, double x, double y, std::string_view s) {
  // F2 and F1 are the bold and regular Helvetica resources declared on the page object.
  fmt::format_to(std::back_inserter(stream), "BT /{} {:.1f} Tf {:.2f} {:.2f} Td ({}) Tj ET\n",
                 font == Font::Bold ? "F2" : "F1", size, x, y, escape(s));
}

}  // namespace quillmere::paper
