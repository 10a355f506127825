#pragma once
// The operating system's random source (getrandom). Callers report a failure in their own words.

#include <cstdint>
#include <span>

namespace quillmere {

// Fills `out` completely; false when the kernel could not provide the bytes.
[[nodiscard]] bool os_random(std::span<std::uint8_t> out);
// A uniform value in [0, bound) without modulo bias; nullopt-free: returns false on failure.
[[nodiscard]] bool os_random_below(std::uint32_t bound, std::uint32_t& out);

}  // namespace quillmere
