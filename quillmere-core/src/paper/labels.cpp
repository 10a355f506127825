// The name and detail lines of a page, read from the pack (never from its sealed form).

#include <fmt/format.h>

#include "quillmere/format.hpp"
#include "quillmere/pack.hpp"
#include "quillmere/paper.hpp"
#include "quillmere/text.hpp"

namespace quillmere {

namespace {

// The limit counts characters, not bytes, so a name of multi-byte characters can run to several
// times this many bytes.
constexpr std::size_t kNameChars = 60;

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Trimmed, cut to its first 60 characters, trimmed again.
std::string name_line(std::string_view text) {
  const std::string valid = lossy_utf8(trim_ws(text));
  std::size_t end = 0, chars = 0;
  while (end < valid.size()) {
    // Only lead bytes, those whose top bits are not 10, advance the count, and the && keeps
    // continuation bytes from counting. With 61 ASCII characters, the 61st lead byte meets chars
    // == 60, so end stops at byte 60 and 60 whole characters are kept.
    if ((static_cast<unsigned char>(valid[end]) & 0xC0) != 0x80 && chars++ == kNameChars) break;
    ++end;
  }
  // Trimmed again because the cut can leave spaces at the end.
  return std::string(trim_ws(std::string_view(valid).substr(0, end)));
}

// Only ASCII whitespace separates words, so multi-byte characters and punctuation count as part of
// a word.
std::size_t count_words(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  for (char c : text) {
    if (is_ascii_space(c)) {
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      ++words;
    }
  }
  return words;
}

std::string first_text_line(std::string_view text) {
  std::size_t start = 0;
  // The <= visits a last line that has no newline. At the end, end equals size, so start becomes
  // size + 1 and the loop stops.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trim_ws(text.substr(start, end - start));
    if (!line.empty()) return std::string(line);
    start = end + 1;
  }
  // Used when every line is blank or the text is empty.
  return "Text";
}

}  // namespace

PaperLabels paper_labels(ByteView pack, std::string_view title) {
  auto decoded = decode_pack(pack);
  // A pack that does not decode still gets a page, named by the title, with no detail line.
  if (!decoded) return {name_line(title), {}};
  const Manifest& m = decoded->manifest;
  if (is_text_kind(m.kind)) {
    const std::string text = lossy_utf8(as_chars(decoded->payload));
    const std::size_t words = count_words(text);
    return {name_line(first_text_line(text)),
            {fmt::format("{}, {} {}", m.kind == PayloadKind::TextUriList ? "Links" : "Text", words,
                         words == 1 ? "word" : "words")}};
  }
  // With a single entry, its last path piece names the page and is repeated with the total size.
  if (m.entries.size() == 1) {
    const std::string& path = m.entries[0].path;
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return {name_line(name), {fmt::format("{}, {}", name, format_bytes(m.uncompressed_len))}};
  }
  // A manifest name of "files" is treated like no name, and the title is used instead.
  const bool named = m.name && *m.name != "files";
  return {name_line(named ? std::string_view(*m.name) : title),
          {fmt::format("{} files, {}", m.entries.size(), format_bytes(m.uncompressed_len))}};
}

}  // namespace quillmere
