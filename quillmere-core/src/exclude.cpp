#include "quillmere/exclude.hpp"

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>

#include "quillmere/text.hpp"

namespace quillmere {

namespace {

// Bytes of the character starting at s[i]: a byte that starts none counts as one.
std::size_t char_len(std::string_view s, std::size_t i) {
  return std::max<std::size_t>(1, utf8_char_len(s, i));
}

// A bracket expression starting after "[" at p[i]: whether byte `c` is in it, and the index
// just past "]". None when the bracket never closes (then "[" is an ordinary character).
std::optional<std::pair<bool, std::size_t>> bracket(std::string_view p, std::size_t i, char c) {
  const bool negate = i < p.size() && (p[i] == '!' || p[i] == '^');
  if (negate) ++i;
  bool in = false;
  for (bool first = true; i < p.size(); first = false) {
    if (p[i] == ']' && !first) return std::pair{in != negate, i + 1};
    char lo = p[i];
    if (lo == '\\' && i + 1 < p.size()) lo = p[++i];
    ++i;
    char hi = lo;
    if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
      hi = p[i + 1];
      if (hi == '\\' && i + 2 < p.size()) hi = p[++i + 1];
      i += 2;
    }
    if (lo <= c && c <= hi) in = true;
  }
  return std::nullopt;
}

// Shell-style matching of a whole (lower-cased) name: "*" any run of characters, "?" one
// character, "[a-z]" / "[!x]" one character of a set, "\" makes the next character literal.
// Iterative, with the last "*" as the only point to come back to, so it never backtracks
// exponentially.
bool glob(std::string_view p, std::string_view s) {
  std::size_t pi = 0, si = 0, star_p = std::string_view::npos, star_s = 0;
  while (si < s.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star_p = ++pi;
      star_s = si;
      continue;
    }
    if (pi < p.size()) {
      std::size_t next_p = pi + 1, next_s = si + 1;
      bool ok = false;
      if (p[pi] == '?') {
        ok = true;
        next_s = si + char_len(s, si);
      } else if (p[pi] == '[' && bracket(p, pi + 1, s[si])) {
        std::tie(ok, next_p) = *bracket(p, pi + 1, s[si]);
      } else if (p[pi] == '\\' && pi + 1 < p.size()) {
        ok = p[pi + 1] == s[si];
        next_p = pi + 2;
      } else {
        ok = p[pi] == s[si];
      }
      if (ok) {
        pi = next_p;
        si = next_s;
        continue;
      }
    }
    if (star_p == std::string_view::npos) return false;
    pi = star_p;
    si = star_s += char_len(s, star_s);
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

}  // namespace

bool is_excluded_name(std::string_view name) {
  static constexpr std::string_view kBuiltIn[] = {".git", "thumbs.db", "node_modules"};
  return std::any_of(std::begin(kBuiltIn), std::end(kBuiltIn),
                     [&](std::string_view s) { return iequals_ascii(name, s); });
}

bool is_extra_excluded(std::string_view name, std::span<const std::string> patterns) {
  const std::string lower = ascii_lower(name);
  for (const std::string& raw : patterns) {
    const std::string_view pattern = trim_ws(raw);
    if (pattern.empty()) continue;
    // The exact name always matches, even one holding "[" or "*" of its own.
    if (iequals_ascii(name, pattern) || glob(ascii_lower(pattern), lower)) return true;
  }
  return false;
}

bool has_extra_excludes(std::span<const std::string> patterns) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [](const std::string& p) { return !trim_ws(p).empty(); });
}

}  // namespace quillmere
