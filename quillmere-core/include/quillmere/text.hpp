#pragma once
// UTF-8 helpers: names from disk become text with invalid sequences replaced by U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmere {

bool is_valid_utf8(std::string_view s);
// Every maximal invalid subsequence becomes one U+FFFD (the WHATWG / Unicode practice).
std::string lossy_utf8(std::string_view s);
// Unicode scalar values in valid UTF-8 text.
std::size_t count_scalars(std::string_view s);
// ASCII-only case folding and trimming; locale independent.
std::string ascii_lower(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);
std::string_view trim_ws(std::string_view s);

}  // namespace quillmere
