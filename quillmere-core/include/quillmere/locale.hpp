#pragma once
// The paper size the user's locale suggests: US Letter in the regions that use it, else A4.

#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

// The region of a locale text such as "en_US.UTF-8" (US) or "zh-Hant-TW" (TW): the last part
// after the language that is exactly two ASCII letters, upper-cased. None for "de" or "C".
std::optional<std::string> region_from_locale(std::string_view locale);

// The user's region from LC_ALL, LC_PAPER, then LANG (on macOS also the AppleLocale default),
// the first that names one. Worked out once per run.
const std::optional<std::string>& region();

// "letter" and "a4" decide by themselves; anything else ("auto") asks the region: Letter in US,
// CA, MX and PH.
bool use_letter(std::string_view paper_size, const std::optional<std::string>& region);

}  // namespace quillmere
