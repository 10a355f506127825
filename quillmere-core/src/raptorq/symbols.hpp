#pragma once
// A matrix of symbols: `rows` symbols of `width` bytes each in one allocation.

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace quillmere::raptorq {

class SymbolBuffer {
 public:
  SymbolBuffer() = default;
  SymbolBuffer(std::size_t rows, std::size_t width) : rows_(rows), width_(width) {
    data_.reset(new std::uint8_t[rows * width]());
  }
  std::size_t rows() const { return rows_; }
  std::size_t width() const { return width_; }
  std::uint8_t* row(std::size_t r) { return data_.get() + r * width_; }
  const std::uint8_t* row(std::size_t r) const { return data_.get() + r * width_; }
  bool empty() const { return rows_ == 0; }

 private:
  std::size_t rows_ = 0, width_ = 0;
  std::unique_ptr<std::uint8_t[]> data_;
};

}  // namespace quillmere::raptorq
