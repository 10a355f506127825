#pragma once
// A pack that stays on disk: opened, verified and unpacked in bounded memory whatever its
// manifest declares. The header and manifest are read whole (the manifest is bounded by the
// file's own size); the payload is read, decompressed and hashed a chunk at a time.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "quillmere/bytes.hpp"
#include "quillmere/error.hpp"
#include "quillmere/hash.hpp"
#include "quillmere/pack.hpp"

namespace quillmere {

// Bytes of payload decompressed, hashed or written per step.
inline constexpr std::size_t kPackFileStep = std::size_t{1} << 20;

// How long a pack's header and manifest are, from its first kPackHeaderLen bytes (InvalidPack
// "truncated header", "bad magic", "unsupported version").
Result<std::uint64_t> pack_head_length(ByteView header);
// Checks a pack's header and manifest, `head` (exactly pack_head_length bytes), for a pack of
// `pack_size` bytes in all (none: as long as its manifest says): the manifest, the stored
// length, the codec flag and the size cap.
Result<Manifest> check_pack_head(ByteView head, std::optional<std::uint64_t> pack_size);

// An open pack file: its checked header and manifest and where its stored payload lies.
class PackFile {
 public:
  // Checks magic, version, manifest, stored length (the file's size must be exactly header,
  // manifest and payload), codec flag and size cap, as open_pack does for bytes in memory.
  static Result<PackFile> open(const std::filesystem::path& path);
  PackFile(PackFile&& o) noexcept;
  PackFile& operator=(PackFile&&) = delete;
  ~PackFile();

  const Manifest& manifest() const { return manifest_; }
  ByteView head() const { return head_; }  // header and manifest bytes
  Manifest take_manifest() { return std::move(manifest_); }
  int fd() const { return fd_; }
  std::uint64_t payload_offset() const { return payload_offset_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  PackFile() = default;
  int fd_ = -1;
  std::filesystem::path path_;
  Bytes head_;
  Manifest manifest_;
  std::uint64_t payload_offset_ = 0;
};

// The uncompressed payload of a pack file, in order, a piece at a time. It never yields more than
// the manifest declares, and says so (InvalidPack) as soon as the stored bytes would.
class PayloadReader {
 public:
  // `stored`, when given, also gets every stored payload byte as it is read (for the digest of
  // the whole pack).
  explicit PayloadReader(const PackFile& pack, Blake3* stored = nullptr);
  PayloadReader(const PayloadReader&) = delete;
  PayloadReader& operator=(const PayloadReader&) = delete;
  ~PayloadReader();

  // Up to kPackFileStep bytes; an empty view at the end of the payload. At the end the length
  // and the digest the manifest declares are checked (InvalidPack, HashMismatch).
  Result<ByteView> next();
  std::uint64_t produced() const { return produced_; }

 private:
  Status refill();

  const PackFile& pack_;
  Blake3* stored_;
  void* dctx_ = nullptr;  // ZSTD_DCtx for zstd payloads
  Bytes in_, out_;
  std::size_t in_pos_ = 0, in_len_ = 0;
  std::uint64_t stored_read_ = 0;  // stored payload bytes read from the file
  std::uint64_t produced_ = 0;
  bool frame_done_ = true;  // the decoder stands between frames
  bool checked_ = false;
  Blake3 hasher_;
};

// Decompresses and hashes the whole payload: length and digest as the manifest declares.
// `progress`, when given, gets the bytes of payload checked after each step.
Status verify_pack_file(const PackFile& pack,
                        const std::function<void(std::uint64_t)>& progress = {});

// Free bytes for an unprivileged writer in the folder open as `dir_fd`.
using RoomProbe = std::function<Result<std::uint64_t>(int dir_fd)>;
Result<std::uint64_t> free_room(int dir_fd);  // statvfs
// Io "not enough room in DIR: N needed, M free" when `need` exceeds what the folder has free.
Status check_room(int dir_fd, const std::filesystem::path& shown, std::uint64_t need,
                  const RoomProbe& probe = {});

// Unpacks a pack file under `dest` with every rule of unpack_into (entries checked first, no link
// followed, nothing replaced, free names), in bounded memory: the payload is verified in a first
// pass (which also gives the pack's digest) before anything is written, the destination's room
// is checked against the declared size, and the files are written in a second pass into the
// staging folder (stage.hpp), whose digest is checked again, so a pack file changed meanwhile is
// reported, not trusted; only then are they moved into place. Cut off at any point, it leaves no
// part of a file under a final name, and running it again finishes the job.
// `progress` gets (bytes done, bytes in all) over both passes: twice the declared size.
using UnpackProgress = std::function<void(std::uint64_t, std::uint64_t)>;
struct UnpackFileOptions {
  RoomProbe probe;
  UnpackProgress progress;
  const std::atomic<bool>* stop = nullptr;  // set: ends with Cancelled, the staging folder kept
  // (entries moved into place, entries in all) while moving.
  std::function<void(std::size_t, std::size_t)> placing;
  // Set to the staging folder's path once it is known (to say what a stop left behind).
  std::filesystem::path* staged_in = nullptr;
};
Result<Unpacked> unpack_file(const std::filesystem::path& pack, const std::filesystem::path& dest,
                             const UnpackFileOptions& options);
Result<Unpacked> unpack_file(const std::filesystem::path& pack, const std::filesystem::path& dest,
                             const RoomProbe& probe = {}, const UnpackProgress& progress = {});
// A pack held in memory, unpacked the same way through the staging folder (checked whole first).
Result<Unpacked> unpack_bytes(ByteView pack, const std::filesystem::path& dest,
                              const UnpackFileOptions& options = {});

// The fingerprint of a pack file (its whole bytes' BLAKE3), read in steps.
Result<std::string> file_fingerprint(const std::filesystem::path& path);

}  // namespace quillmere
