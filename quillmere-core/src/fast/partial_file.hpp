#pragma once
// The partial file of one offer: the pack's bytes as they arrive, hashed as they are written, in
// a hidden file named after the offer's digest, so that a later fetch of the same offer goes on
// from what it holds.

#include <filesystem>
#include <memory>

#include "quillmere/fast/fetch_file.hpp"
#include "stage/paths.hpp"

namespace quillmere::fast {

class PartialFile {
 public:
  // Opens the offer's partial file in `dir`, made when missing, and hashes what it holds. A file
  // under that name that is not this user's, is a link, or has a second name (a hard link to a
  // file elsewhere) is removed and made afresh, never written through. Room for the rest of the
  // offer is checked; a file this call made is removed when that fails.
  static Result<std::unique_ptr<PartialFile>> open(const std::filesystem::path& dir,
                                                   const Offered& offer, const RoomProbe& room,
                                                   bool keep_held = true);

  const std::filesystem::path& path() const { return path_; }
  std::uint64_t held() const { return held_; }
  bool from_disk() const { return from_disk_; }
  Digest digest() const { return hasher_.finalize(); }

  Status write(std::uint64_t at, ByteView data);
  // Empties the file: the offer is fetched again from its start.
  Status restart();
  Status flush();
  // Removes the file.
  void remove();

 private:
  PartialFile() = default;
  std::filesystem::path path_;
  stage_paths::Fd fd_;
  std::uint64_t held_ = 0;
  bool from_disk_ = false;
  Blake3 hasher_;
};

}  // namespace quillmere::fast
