#pragma once
// A folder as one stored ZIP (ZIP64 where sizes or offsets need it), made by libarchive while it
// is read, in bounded memory: the files' bytes pass through in pieces and only the central
// directory (about a hundred bytes per file) is held until the end.
//
// The same entries always give the same bytes, so a browser can resume a ZIP with Range: reading
// from an earlier offset makes the archive again from its start (the files before the offset are
// read again for their CRC-32 but nothing of them is handed out).

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "quillmere/bytes.hpp"
#include "quillmere/error.hpp"

struct archive;

namespace quillmere::browser {

struct ZipEntry {
  std::string path;  // UTF-8, "/"-separated, as it unpacks
  std::uint64_t size = 0;
  std::int64_t mtime = 0;  // seconds since the epoch
};

// Bytes of entry `index` at `offset`, filling all of `out`.
using EntryRead =
    std::function<Status(std::size_t index, std::uint64_t offset, std::span<std::uint8_t> out)>;

class ZipStream {
 public:
  ZipStream(std::vector<ZipEntry> entries, EntryRead read);
  ~ZipStream();
  ZipStream(const ZipStream&) = delete;
  ZipStream& operator=(const ZipStream&) = delete;

  // The archive's length, found by making it once without reading any file (every field but the
  // CRC-32s depends only on the names, sizes and times).
  static Result<std::uint64_t> measure(const std::vector<ZipEntry>& entries);

  // The archive's bytes at [offset, offset + out.size()), which must lie within it.
  Status read(std::uint64_t offset, std::span<std::uint8_t> out);

 private:
  Status restart();
  Status step();  // makes more bytes, or fails at the end of the archive

  std::vector<ZipEntry> entries_;
  EntryRead read_;
  bool measuring_ = false;
  struct archive* a_ = nullptr;
  Bytes out_;  // made and not yet handed out, starting at stream offset base_
  std::uint64_t base_ = 0;
  std::size_t next_entry_ = 0;
  bool in_entry_ = false;
  std::uint64_t entry_done_ = 0;
  bool closed_ = false;
  Bytes piece_;
  std::string error_;
};

}  // namespace quillmere::browser
