#pragma once
// Names that are left out when folders are packed.

#include <span>
#include <string>
#include <string_view>

namespace quillmere {

// The built-in exclusions (.git, thumbs.db, node_modules), compared ignoring ASCII case.
bool is_excluded_name(std::string_view name);

// The user's own exclusions, one pattern per item: "*text*" matches names containing text
// (ASCII case ignored); any other pattern must equal the name, ignoring ASCII case. Patterns
// are trimmed; blank ones are ignored.
bool is_extra_excluded(std::string_view name, std::span<const std::string> patterns);

// True when at least one pattern is non-blank, i.e. the user's exclusions change anything.
bool has_extra_excludes(std::span<const std::string> patterns);

}  // namespace quillmere
