#include "quillmere/exclude.hpp"

#include <algorithm>

#include "quillmere/text.hpp"

namespace quillmere {

bool is_excluded_name(std::string_view name) {
  static constexpr std::string_view kBuiltIn[] = {".git", "thumbs.db", "node_modules"};
  return std::any_of(std::begin(kBuiltIn), std::end(kBuiltIn),
                     [&](std::string_view s) { return iequals_ascii(name, s); });
}

bool is_extra_excluded(std::string_view name, std::span<const std::string> patterns) {
  for (const std::string& raw : patterns) {
    const std::string_view pattern = trim_ws(raw);
    if (pattern.empty()) continue;
    if (pattern.size() >= 2 && pattern.front() == '*' && pattern.back() == '*') {
      const std::string middle = ascii_lower(pattern.substr(1, pattern.size() - 2));
      if (ascii_lower(name).find(middle) != std::string::npos) return true;
    } else if (iequals_ascii(name, pattern)) {
      return true;
    }
  }
  return false;
}

bool has_extra_excludes(std::span<const std::string> patterns) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [](const std::string& p) { return !trim_ws(p).empty(); });
}

}  // namespace quillmere
