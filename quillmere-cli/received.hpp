#pragma once
// Keeping a received pack on disk before its receipt goes out.

#include <filesystem>
#include <string>
#include <string_view>

#include "quillmere/bytes.hpp"
#include "quillmere/error.hpp"

namespace quillmere::cli {

// Writes `bytes` to a new file `name` in `dir` (or its first free numbered form, never replacing
// anything), flushed to the disk; returns its path.
Result<std::filesystem::path> keep_pack_file(const std::filesystem::path& dir,
                                             const std::string& name, ByteView bytes);

// The pack file of `receive -o`: a partial file beside it is made before the download, so that a
// place that cannot be written is known before anything is fetched; store() writes, flushes and
// renames it into place. Dropped unstored, the partial file goes. "-" is standard output.
class PackOutput {
 public:
  static Result<PackOutput> open(std::string_view path);
  PackOutput(PackOutput&& o) noexcept;
  PackOutput& operator=(PackOutput&&) = delete;
  ~PackOutput();

  Status store(ByteView bytes);

 private:
  PackOutput() = default;
  std::string target_;
  std::string partial_;  // empty once renamed into place (or for standard output)
  int fd_ = -1;
};

}  // namespace quillmere::cli
