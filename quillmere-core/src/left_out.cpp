/*
 * Counts items left out and renders them as one line. add_name counts every item and groups
 * repeated names, but keeps only the first kNamesShown distinct names; later new names are counted
 * in other_names. describe lists the names, the overflow count and the link and special-file
 * totals after the item total.
 */
#include "quillmere/left_out.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace quillmere {

void LeftOut::add_name(std::string_view name) {
  ++items;
  auto it =
      std::find_if(names.begin(), names.end(), [&](const auto& n) { return n.first == name; });
  if (it != names.end())
    ++it->second;
  else if (names.size() < kNamesShown)
    names.emplace_back(std::string(name), 1);
  else
    ++other_names;
}

std::string describe(const LeftOut& l) {
  // With nothing left out, the caller gets an empty string rather than "0 items".
  if (l.items == 0) return {};
  std::vector<std::string> parts;
  for (const auto& [name, count] : l.names)
    parts.push_back(count == 1 ? name : fmt::format("{} ({})", name, count));
  if (l.other_names > 0) parts.push_back(fmt::format("{} more", l.other_names));
  auto counted = [&](std::uint64_t n, const char* one, const char* many) {
    if (n > 0) parts.push_back(fmt::format("{} {}", n, n == 1 ? one : many));
  };
  counted(l.links, "symbolic link", "symbolic links");
  counted(l.special, "special file", "special files");
  return fmt::format("{} {} \u2014 {}", l.items, l.items == 1 ? "item" : "items",
                     fmt::join(parts, ", "));
}

}  // namespace quillmere
