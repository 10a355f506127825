#pragma once
// Writing files below a destination folder without ever leaving it: every step is taken
// relative to a folder descriptor opened without following links, files are created
// exclusively, and a taken name gets a free numbered one. Shared by unpacking from memory and
// from a pack file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "disk.hpp"
#include "quillmere/bytes.hpp"
#include "quillmere/error.hpp"

namespace quillmere::pack_disk {

Status write_all(int fd, ByteView data, const std::filesystem::path& target);

// The destination folder, created when missing, checked and opened without following a link.
Result<Fd> open_destination(const std::filesystem::path& dest);

// A file being written: its descriptor and its path relative to the destination.
struct NewFile {
  Fd fd;
  std::string path;
};

// Writes entries below the destination. A folder that had to be given another name is
// remembered, so that every later entry below it lands in the same place.
class Writer {
 public:
  Writer(int root, std::filesystem::path dest) : root_(root), dest_(std::move(dest)) {}

  // Creates the file of the entry whose sanitised path is `clean` (its folders first), under the
  // first free name. `mode`: the permission bits the pack carries for it (PackEntry::mode), given
  // at creation so that the file is never more open than that even for a moment; the process's
  // umask still applies, and only rwx bits are ever set. Without: 0666 less the umask.
  Result<NewFile> create(const std::string& clean, std::optional<std::uint32_t> mode = {});
  // create, then the whole of `bytes`; returns the path written, relative to the destination.
  Result<std::string> write(const std::string& clean, ByteView bytes,
                            std::optional<std::uint32_t> mode = {});
  // Makes the folder `clean` and the folders on its way (an empty folder a pack carries), as a
  // file's folders are made: never through a link, a name taken by a file gets a free one.
  // Returns the path made, relative to the destination.
  Result<std::string> make_folder(const std::string& clean);
  std::filesystem::path full(const std::string& rel) const { return dest_ / rel; }

 private:
  std::string shown(const std::string& rel) const;
  std::string next_name(const std::string& rel, const std::string& want, bool folder);
  Result<std::string> place_folder(int dir, const std::string& rel, const std::string& want);
  Result<NewFile> create_file(int dir, const std::string& rel, const std::string& want,
                              std::optional<std::uint32_t> mode);

  int root_;
  std::filesystem::path dest_;
  std::unordered_map<std::string, std::string> folders_;   // entry folder -> name given on disk
  std::unordered_map<std::string, unsigned> next_number_;  // folder and wanted name -> next n
  // The folder the last file was created in (opened as any step is: relative to a checked
  // folder, without following a link): its entry path and its place below the destination.
  Fd last_dir_;
  std::string last_key_, last_rel_;
};

}  // namespace quillmere::pack_disk
