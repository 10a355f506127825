#pragma once
// Ascending byte order of payloads (a prefix sorts first), as std::vector's operator< orders
// them; spelled out because g++ 12 warns falsely about the memcmp inside that operator.

#include <algorithm>
#include <cstring>

#include "quillmere/bytes.hpp"

namespace quillmere::qrread_detail {

inline bool payload_less(const Bytes& a, const Bytes& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return a.size() < b.size();
}

}  // namespace quillmere::qrread_detail
