#pragma once
// Fixtures for pack tests and benchmarks: scratch folders, files, hand-made packs, payloads.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "quillmere/bytes.hpp"

namespace quillmere::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// Writes a file, creating its parent folders.
void write_file(const std::filesystem::path& path, std::string_view contents);
void write_file(const std::filesystem::path& path, ByteView contents);
std::string read_file(const std::filesystem::path& path);

// A pack laid out by hand, so tests can build what the writer refuses to: header with the given
// flags and version, the manifest text as given, then the stored payload.
Bytes raw_pack(std::string_view manifest_json, ByteView stored, std::uint8_t flags = 0,
               std::uint8_t version = 1);

// Deterministic payloads: English-like words (compresses about 3:1) and uniform random bytes.
Bytes compressible_text(std::size_t len, std::uint64_t seed = 1);
Bytes random_bytes(std::size_t len, std::uint64_t seed = 1);

}  // namespace quillmere::testing
