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

// Steps of a path pattern against steps of a path: "**" is any number of steps (at least one
// when it ends the pattern, so "logs/**" keeps the folder logs itself), every other step one
// step matched by glob(). Table of which prefixes match which, so "**" never backtracks.
bool steps_match(const std::vector<std::string>& pattern,
                 const std::vector<std::string_view>& path) {
  const std::size_t m = pattern.size(), n = path.size();
  // row[j]: the first i pattern steps match the first j path steps.
  std::vector<char> row(n + 1, 0), next(n + 1, 0);
  row[0] = 1;
  for (std::size_t i = 0; i < m; ++i) {
    const bool any = pattern[i] == "**";
    const bool last = i + 1 == m;
    std::fill(next.begin(), next.end(), 0);
    for (std::size_t j = 0; j <= n; ++j) {
      if (any) {
        // Zero steps (not at the end), or one more step after a match so far.
        if (row[j] && !last) next[j] = 1;
        if (j > 0 && (row[j - 1] || next[j - 1])) next[j] = 1;
      } else if (j > 0 && row[j - 1] && glob(pattern[i], path[j - 1])) {
        next[j] = 1;
      }
    }
    row.swap(next);
  }
  return row[n] != 0;
}

std::vector<std::string_view> split_steps(std::string_view path) {
  std::vector<std::string_view> steps;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find('/', start);
    const std::string_view step = path.substr(start, end - start);
    if (!step.empty()) steps.push_back(step);
    if (end == std::string_view::npos) return steps;
    start = end + 1;
  }
}

}  // namespace

bool is_excluded_name(std::string_view name) {
  static constexpr std::string_view kBuiltIn[] = {".git", "thumbs.db", "node_modules", ".ds_store"};
  return name.starts_with("._") ||
         std::any_of(std::begin(kBuiltIn), std::end(kBuiltIn),
                     [&](std::string_view s) { return iequals_ascii(name, s); });
}

ExcludeRules::ExcludeRules(std::span<const std::string> patterns) {
  for (const std::string& raw : patterns) {
    std::string_view p = trim_ws(raw);
    Rule rule;
    while (!p.empty() && p.back() == '/') {
      rule.folders_only = true;
      p.remove_suffix(1);
    }
    if (p.empty()) continue;
    rule.anchored = p.find('/') != std::string_view::npos;
    while (!p.empty() && p.front() == '/') p.remove_prefix(1);
    if (p.empty()) continue;
    rule.literal = ascii_lower(p);
    if (rule.anchored)
      for (std::string_view step : split_steps(rule.literal)) rule.steps.emplace_back(step);
    rules_.push_back(std::move(rule));
  }
}

bool ExcludeRules::leaves_out(std::string_view rel, bool folder) const {
  if (rules_.empty()) return false;
  const std::string lower = ascii_lower(rel);
  const std::size_t slash = lower.rfind('/');
  const std::string_view name = slash == std::string::npos
                                    ? std::string_view(lower)
                                    : std::string_view(lower).substr(slash + 1);
  std::vector<std::string_view> steps;
  for (const Rule& rule : rules_) {
    if (rule.folders_only && !folder) continue;
    if (!rule.anchored) {
      // The exact name always matches, even one holding "[" or "*" of its own.
      if (name == rule.literal || glob(rule.literal, name)) return true;
      continue;
    }
    if (lower == rule.literal) return true;
    if (steps.empty()) steps = split_steps(lower);
    if (steps_match(rule.steps, steps)) return true;
  }
  return false;
}

bool is_extra_excluded(std::string_view name, std::span<const std::string> patterns) {
  return ExcludeRules(patterns).leaves_out(name, false);
}

bool has_extra_excludes(std::span<const std::string> patterns) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [](const std::string& p) { return !trim_ws(p).empty(); });
}

}  // namespace quillmere
