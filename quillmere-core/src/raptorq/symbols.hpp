#pragma once
// Storage for symbols: plain allocations that are not zeroed unless asked (most buffers are
// written in full before they are read).

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace quillmere::raptorq {

struct FreeDeleter {
  void operator()(std::uint8_t* p) const { std::free(p); }
};
using SymbolStorage = std::unique_ptr<std::uint8_t[], FreeDeleter>;

// `bytes` of storage, zeroed when asked; throws std::bad_alloc when there is none.
SymbolStorage allocate_symbols(std::size_t bytes, bool zero);

// Rows of `width` bytes, stored in pieces of at most about 4 MiB: the allocator then serves
// them from memory it already holds instead of mapping (and faulting in) fresh pages for each
// large block.
class SymbolBuffer {
 public:
  struct Uninitialized {};
  static constexpr Uninitialized uninitialized{};

  SymbolBuffer() = default;
  SymbolBuffer(std::size_t rows, std::size_t width) : SymbolBuffer(rows, width, true) {}
  // For buffers whose every row is written before it is read.
  SymbolBuffer(std::size_t rows, std::size_t width, Uninitialized)
      : SymbolBuffer(rows, width, false) {}

  std::size_t rows() const { return rows_; }
  std::size_t width() const { return width_; }
  std::uint8_t* row(std::size_t r) { return pieces_[r >> shift_].get() + (r & mask_) * width_; }
  const std::uint8_t* row(std::size_t r) const {
    return pieces_[r >> shift_].get() + (r & mask_) * width_;
  }
  bool empty() const { return rows_ == 0; }

 private:
  SymbolBuffer(std::size_t rows, std::size_t width, bool zero);

  std::size_t rows_ = 0, width_ = 0;
  unsigned shift_ = 0;
  std::size_t mask_ = 0;
  std::vector<SymbolStorage> pieces_;
};

}  // namespace quillmere::raptorq
