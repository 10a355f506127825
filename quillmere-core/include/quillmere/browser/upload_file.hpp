#pragma once
// Files a browser uploads, written below the destination folder with the rules every arrival
// follows: the name is outside input and is cleaned like a pack entry's, nothing is written
// through a symbolic link, nothing is replaced (a taken name gets a free numbered one), and a
// file appears under its name only once it is complete: until then it is a hidden temporary
// file, removed if the upload does not finish.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "quillmere/bytes.hpp"
#include "quillmere/error.hpp"

namespace quillmere::browser {

// The name an uploaded file is saved under: its last "/" or "\" segment, control characters and
// ":" made "_", cut to 255 bytes at a character boundary; "upload" when nothing is left, or for
// "." and "..". The result always passes sanitize_relative_path as one segment.
std::string upload_file_name(std::string_view raw);

// The destination folder of uploads, created when missing, opened without following a link.
class UploadFolder {
 public:
  static Result<UploadFolder> open(const std::filesystem::path& dest);
  UploadFolder(UploadFolder&& o) noexcept;
  UploadFolder& operator=(UploadFolder&&) = delete;
  ~UploadFolder();
  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  Result<std::uint64_t> free_room() const;

 private:
  UploadFolder(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

// One upload being written: a hidden temporary file in the folder until commit() gives it its name.
class UploadFile {
 public:
  static Result<UploadFile> create(const UploadFolder& folder);
  UploadFile(UploadFile&& o) noexcept;
  UploadFile& operator=(UploadFile&&) = delete;
  ~UploadFile();  // removes the temporary file unless committed

  Status write(ByteView bytes);
  // Flushes the bytes to disk and moves the file to `name` or the first free numbered form of
  // it; returns the name it got.
  Result<std::string> commit(const std::string& name);

 private:
  UploadFile(int dir, int fd, std::string temp, std::filesystem::path shown)
      : dir_(dir), fd_(fd), temp_(std::move(temp)), shown_(std::move(shown)) {}
  int dir_ = -1, fd_ = -1;
  std::string temp_;  // the temporary name; empty once committed
  std::filesystem::path shown_;
};

}  // namespace quillmere::browser
