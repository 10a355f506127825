#include "quillmere/device_name.hpp"

#include <fmt/format.h>

#include <random>

#include "quillmere/random.hpp"

namespace quillmere {
namespace {

constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTUVWXYZ";

}  // namespace

std::string_view device_prefix() {
#ifdef __APPLE__
  return "Mac";
#else
  return "Linux";
#endif
}

std::string random_suffix() {
  std::string out;
  for (int i = 0; i < 3; ++i) {
    std::uint32_t k = 0;
    if (!os_random_below(kAlphabet.size(), k)) {
      // getrandom does not fail on a working kernel; a name is still better than none.
      std::random_device rd;
      k = std::uniform_int_distribution<std::uint32_t>(0, kAlphabet.size() - 1)(rd);
    }
    out.push_back(kAlphabet[k]);
  }
  return out;
}

std::string generate_device_name() {
  return fmt::format("{}-Quillmere-{}", device_prefix(), random_suffix());
}

}  // namespace quillmere
