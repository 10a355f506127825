#pragma once
// Names that are left out when folders are packed.

#include <span>
#include <string>
#include <string_view>

namespace quillmere {

// The built-in exclusions (.git, thumbs.db, node_modules), compared ignoring ASCII case.
bool is_excluded_name(std::string_view name);

// The user's own exclusions, one pattern per item, matched against a whole name ignoring ASCII
// case, as a shell matches file names: "*" any run of characters (also none, also a leading
// dot), "?" one character, "[abc]", "[a-z]" and "[!abc]" one character of a set, "\" makes the
// next character literal. So "*.key" leaves out server.key, "*text*" every name containing text,
// "*" everything; a pattern also matches the name it spells exactly. Patterns are trimmed; blank
// ones are ignored.
bool is_extra_excluded(std::string_view name, std::span<const std::string> patterns);

// True when at least one pattern is non-blank, i.e. the user's exclusions change anything.
bool has_extra_excludes(std::span<const std::string> patterns);

}  // namespace quillmere
