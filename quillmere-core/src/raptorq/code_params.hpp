#pragma once
// The sizes of one source block's code (RFC 6330 section 5.3.3.3), all derived from K'.

#include <cstdint>

namespace quillmere::raptorq {

struct CodeParams {
  std::uint32_t k_prime = 0;  // K'
  std::uint32_t j = 0;        // systematic index J(K')
  std::uint32_t s = 0;        // LDPC symbols
  std::uint32_t h = 0;        // HDPC symbols
  std::uint32_t w = 0;        // LT symbols
  std::uint32_t l = 0;        // intermediate symbols, K' + S + H
  std::uint32_t p = 0;        // permanently inactive symbols, L - W
  std::uint32_t p1 = 0;       // smallest prime >= P
  std::uint32_t b = 0;        // W - S

  // For a block of K source symbols (1..56403); k_prime == 0 when K is out of range.
  static CodeParams for_source_symbols(std::uint32_t k);
};

}  // namespace quillmere::raptorq
