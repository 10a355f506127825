#pragma once
// What a walk through a folder left out, said to the user before anything is sent: names that a
// built-in rule or the user's patterns exclude, symbolic links (never followed) and special files.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmere {

struct LeftOut {
  // Names shown one by one; further names are only counted.
  static constexpr std::size_t kNamesShown = 6;

  std::uint64_t items = 0;    // everything left out
  std::uint64_t links = 0;    // symbolic links
  std::uint64_t special = 0;  // devices, sockets, pipes
  // Names left out by a rule, with how many items had each, in the order first met.
  std::vector<std::pair<std::string, std::uint64_t>> names;
  std::uint64_t other_names = 0;  // items of names beyond the first kNamesShown

  void add_name(std::string_view name);
  void add_link() {
    ++items;
    ++links;
  }
  void add_special() {
    ++items;
    ++special;
  }
};

// "3 items — .git, node_modules, 1 symbolic link"; empty when nothing was left out. A name met
// more than once shows how often: "node_modules (4)".
std::string describe(const LeftOut& left_out);

}  // namespace quillmere
