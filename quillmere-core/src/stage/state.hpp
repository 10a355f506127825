#pragma once
// The inside of a Stage, shared by the files that open, write and place it.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "paths.hpp"
#include "quillmere/stage.hpp"
#include "write_behind.hpp"

namespace quillmere {

inline constexpr const char* kStageHead = "head";
inline constexpr const char* kStageFiles = "files";
inline constexpr const char* kStageMarker = "verified";

struct Stage::State {
  stage_paths::Fd dest;  // the destination folder (a duplicate of the caller's descriptor)
  std::filesystem::path dest_path;
  std::string name;        // of the staging folder
  stage_paths::Fd folder;  // the staging folder
  stage_paths::Fd files;   // its files/
  Bytes head;
  Manifest manifest;
  StageLayout layout;
  bool verified = false;

  // Writing: the entries that hold payload bytes (indices into layout.entries, payload order),
  // the one being written and its open file.
  std::vector<std::size_t> filled;
  std::size_t cursor = 0;
  std::shared_ptr<stage_paths::Fd> file;  // shared with write_behind until its ranges are written
  std::uint64_t file_end = 0;             // bytes of `file` written
  std::uint64_t handed_to = 0;            // of them, handed to the disk
  WriteBehind write_behind;
  // The folder of the last file created, so that the next file in it is a single openat.
  stage_paths::Fd last_folder;
  std::string last_folder_rel;

  std::string shown(std::string_view below = {}) const;  // the staging folder's path as text
  std::string shown_file(const StagedEntry& e) const;
  // The folder of staged path `rel` (below files/), made when `create`.
  Result<stage_paths::Fd> folder_of(const std::string& rel, bool create);
  Status close_file();
  // Removes every staged entry whose `keep` is false (by position in layout.entries).
  Status remove_entries(const std::vector<bool>& keep);
};

}  // namespace quillmere
