#pragma once
// A pack read at any offset, the way a Wi-Fi offerer serves it: from memory, or from the files
// it was planned from (see pack_stream.hpp).

#include <cstdint>
#include <span>

#include "quillmere/bytes.hpp"
#include "quillmere/error.hpp"

namespace quillmere {

class PackSource {
 public:
  virtual ~PackSource() = default;
  virtual std::uint64_t size() const = 0;
  // The pack's bytes [offset, offset + out.size()), which must lie within it; a source whose
  // bytes can no longer be read as they were hashed fails, saying why.
  virtual Status read(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
  // The bytes themselves when the whole pack is in memory (sent without a copy), else empty.
  virtual ByteView whole() const { return {}; }
};

class MemoryPackSource final : public PackSource {
 public:
  explicit MemoryPackSource(ByteView pack) : pack_(pack) {}
  // Keeps the bytes itself.
  explicit MemoryPackSource(Bytes pack) : owned_(std::move(pack)), pack_(owned_) {}
  MemoryPackSource(const MemoryPackSource&) = delete;
  MemoryPackSource& operator=(const MemoryPackSource&) = delete;
  std::uint64_t size() const override { return pack_.size(); }
  Status read(std::uint64_t offset, std::span<std::uint8_t> out) override;
  ByteView whole() const override { return pack_; }

 private:
  Bytes owned_;
  ByteView pack_;
};

}  // namespace quillmere
