#pragma once
// Storage for symbols. Large buffers are 2 MiB aligned and advised for transparent huge pages:
// the solver reads symbols at random rows, and with 4 KiB pages its time went to page faults
// and TLB misses.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace quillmere::raptorq {

struct FreeDeleter {
  void operator()(std::uint8_t* p) const { std::free(p); }
};
using SymbolStorage = std::unique_ptr<std::uint8_t[], FreeDeleter>;

// `bytes` of storage, zeroed when asked; throws std::bad_alloc when there is none.
SymbolStorage allocate_symbols(std::size_t bytes, bool zero);

class SymbolBuffer {
 public:
  struct Uninitialized {};
  static constexpr Uninitialized uninitialized{};

  SymbolBuffer() = default;
  SymbolBuffer(std::size_t rows, std::size_t width)
      : rows_(rows), width_(width), data_(allocate_symbols(rows * width, true)) {}
  // For buffers whose every row is written before it is read.
  SymbolBuffer(std::size_t rows, std::size_t width, Uninitialized)
      : rows_(rows), width_(width), data_(allocate_symbols(rows * width, false)) {}

  std::size_t rows() const { return rows_; }
  std::size_t width() const { return width_; }
  std::uint8_t* row(std::size_t r) { return data_.get() + r * width_; }
  const std::uint8_t* row(std::size_t r) const { return data_.get() + r * width_; }
  bool empty() const { return rows_ == 0; }

 private:
  std::size_t rows_ = 0, width_ = 0;
  SymbolStorage data_;
};

}  // namespace quillmere::raptorq
