#include "raptorq/symbols.hpp"

#include <new>

namespace quillmere::raptorq {

SymbolStorage allocate_symbols(std::size_t bytes, bool zero) {
  auto* p = static_cast<std::uint8_t*>(zero ? std::calloc(bytes ? bytes : 1, 1)
                                            : std::malloc(bytes ? bytes : 1));
  if (!p) throw std::bad_alloc();
  return SymbolStorage(p);
}

}  // namespace quillmere::raptorq
