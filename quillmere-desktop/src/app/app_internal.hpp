#pragma once
// Small helpers shared by the files of the application state.

#include <cstdint>
#include <limits>

namespace quillmere::desktop::detail {

inline void saturating_add(std::uint64_t& counter, std::uint64_t n) {
  counter = counter > std::numeric_limits<std::uint64_t>::max() - n
                ? std::numeric_limits<std::uint64_t>::max()
                : counter + n;
}

}  // namespace quillmere::desktop::detail
