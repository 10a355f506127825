// judge_picture on any bytes: never crashes, never reads past them, and calls a picture PNG or
// JPEG only when it begins as one.

#include <algorithm>
#include <cstring>

#include "fuzz_support.hpp"
#include "quillmere/picture_check.hpp"

using namespace quillmere;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto format =
      judge_picture([&](std::uint64_t offset, std::span<std::uint8_t> into) -> Result<std::size_t> {
        if (offset >= size) return std::size_t{0};
        const std::size_t n = std::min<std::uint64_t>(into.size(), size - offset);
        std::memcpy(into.data(), data + offset, n);
        return n;
      });
  if (!format) {
    (void)format.error().display();
    return 0;
  }
  if (*format == PictureFormat::Png)
    fuzz::check(size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0, "png signature");
  else
    fuzz::check(size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF, "jpeg start");
  return 0;
}
