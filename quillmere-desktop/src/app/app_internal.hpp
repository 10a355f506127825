#pragma once
// Small helpers shared by the files of the application state.

#include <arpa/inet.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace quillmere::desktop::detail {

// The first bytes of every light packet.
constexpr std::string_view kLightMagic = "QMF1";

inline void saturating_add(std::uint64_t& counter, std::uint64_t n) {
  counter = counter > std::numeric_limits<std::uint64_t>::max() - n
                ? std::numeric_limits<std::uint64_t>::max()
                : counter + n;
}

inline bool is_ip_address(const std::string& text) {
  unsigned char buf[16];
  return inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

}  // namespace quillmere::desktop::detail
