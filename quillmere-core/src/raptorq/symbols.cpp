#include "raptorq/symbols.hpp"

#include <sys/mman.h>

#include <new>

namespace quillmere::raptorq {

SymbolStorage allocate_symbols(std::size_t bytes, bool zero) {
  constexpr std::size_t kHuge = 2u << 20;
  std::uint8_t* p;
  if (bytes >= kHuge) {
    const std::size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
    p = static_cast<std::uint8_t*>(std::aligned_alloc(kHuge, rounded));
    if (p) ::madvise(p, rounded, MADV_HUGEPAGE);  // advice only; failure changes nothing
  } else {
    p = static_cast<std::uint8_t*>(std::malloc(bytes ? bytes : 1));
  }
  if (!p) throw std::bad_alloc();
  if (zero) std::memset(p, 0, bytes);
  return SymbolStorage(p);
}

}  // namespace quillmere::raptorq
