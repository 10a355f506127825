#include "raptorq/symbols.hpp"

#include <algorithm>
#include <new>

namespace quillmere::raptorq {

SymbolStorage allocate_symbols(std::size_t bytes, bool zero) {
  auto* p = static_cast<std::uint8_t*>(zero ? std::calloc(bytes ? bytes : 1, 1)
                                            : std::malloc(bytes ? bytes : 1));
  if (!p) throw std::bad_alloc();
  return SymbolStorage(p);
}

SymbolBuffer::SymbolBuffer(std::size_t rows, std::size_t width, bool zero)
    : rows_(rows), width_(width) {
  constexpr std::size_t kPiece = 4u << 20;
  // Rows per piece: the largest power of two that keeps a piece within kPiece (at least one).
  while ((std::size_t{2} << shift_) * width <= kPiece && (std::size_t{1} << shift_) < rows)
    ++shift_;
  mask_ = (std::size_t{1} << shift_) - 1;
  const std::size_t per_piece = std::size_t{1} << shift_;
  for (std::size_t r = 0; r < rows; r += per_piece)
    pieces_.push_back(allocate_symbols(std::min(per_piece, rows - r) * width, zero));
}

}  // namespace quillmere::raptorq
