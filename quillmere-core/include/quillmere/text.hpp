#pragma once
// UTF-8 helpers: names from disk become text with invalid sequences replaced by U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmere {

bool is_valid_utf8(std::string_view s);
// Bytes of the valid UTF-8 character starting at s[i], or 0 when the bytes there are not one.
std::size_t utf8_char_len(std::string_view s, std::size_t i);
// Every maximal invalid subsequence becomes one U+FFFD (the WHATWG / Unicode practice).
std::string lossy_utf8(std::string_view s);
// Unicode scalar values in valid UTF-8 text.
std::size_t count_scalars(std::string_view s);
// ASCII-only case folding and trimming; locale independent.
std::string ascii_lower(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);
std::string_view trim_ws(std::string_view s);

}  // namespace quillmere
