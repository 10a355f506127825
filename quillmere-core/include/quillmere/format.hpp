#pragma once
// Numbers written for people: sizes in bytes as the user sees them on screens and on paper.

#include <cstdint>
#include <string>

namespace quillmere {

// "{n} B" below 1024, then KB and MB with one decimal and GB with two (units of 1024), the
// decimals rounded from the exact value, halfway cases to even.
std::string format_bytes(std::uint64_t n);

}  // namespace quillmere
