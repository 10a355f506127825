#pragma once
// A pack that stays on disk: its header and manifest in memory, its payload read from the
// planned files whenever a part of it is needed. Building one reads every file once, with
// bounded buffers, for the manifest's payload hash and the digest of the whole pack; the bytes
// it serves are the pack pack_planned() makes when told to store (codec "none").
//
// Small files are read once: their bytes are kept from the hashing pass (up to kKeepFileMax each,
// kKeepBudget in all) and served from memory, so a folder of many small files costs one open of
// each. The other files must stay as they were read: each is checked (size and modification
// time) when it is opened again, and a change, a missing file or a short read ends the reading
// with an error naming the file, never with other bytes.

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

#include "quillmere/hash.hpp"
#include "quillmere/pack.hpp"
#include "quillmere/pack_plan.hpp"
#include "quillmere/pack_source.hpp"

namespace quillmere {

// Selections up to this size are packed in memory as ever (compressed when it pays); larger ones
// are streamed from disk and stored, since reading them into memory is what cannot scale and a
// direct connection moves stored bytes faster than zstd could shrink them.
inline constexpr std::uint64_t kStreamAbove = 256ULL << 20;

// Files kept in memory from the hashing pass: each at most kKeepFileMax bytes, all together at
// most kKeepBudget, so the memory a send holds stays bounded whatever the folder.
inline constexpr std::uint64_t kKeepFileMax = 64u << 10;
inline constexpr std::uint64_t kKeepBudget = 96u << 20;

struct ReadProgress {
  std::uint64_t files_done = 0, files_total = 0;
  std::uint64_t bytes_done = 0, bytes_total = 0;
};
using ReadProgressFn = std::function<void(const ReadProgress&)>;

class DiskPack final : public PackSource {
 public:
  struct File {
    std::string on_disk;       // below the plan's folder, as PlannedFile::on_disk
    std::uint64_t offset = 0;  // within the pack
    std::uint64_t size = 0;
    timespec mtime{};
    const std::uint8_t* kept = nullptr;  // its bytes as hashed, when kept in memory
  };
  // Memory the kept bytes live in; moving it moves no byte.
  using KeptBlocks = std::vector<std::unique_ptr<std::uint8_t[]>>;

  DiskPack(Bytes head, std::uint64_t payload_len, std::filesystem::path folder,
           std::vector<File> files, Digest digest, KeptBlocks kept = {});
  DiskPack(DiskPack&&) noexcept;
  DiskPack& operator=(DiskPack&&) noexcept;
  ~DiskPack() override;

  std::uint64_t size() const override { return size_; }
  Status read(std::uint64_t offset, std::span<std::uint8_t> out) override;
  const Digest& digest() const { return digest_; }
  ByteView head() const { return head_; }

 private:
  struct OpenFile;
  Status read_file(std::size_t index, std::uint64_t at, std::span<std::uint8_t> out);

  Bytes head_;
  std::filesystem::path folder_;  // what the files' paths are below (empty: as given)
  std::vector<File> files_;  // in payload order, with their bytes in the pack
  KeptBlocks kept_;
  Digest digest_;
  std::uint64_t size_ = 0;
  std::unique_ptr<OpenFile> open_;  // the file read last, kept open for the next chunk
};

// Writes the pack of a plan in bounded memory, with what pack_planned(plan, options) would put in
// it: the same entries, digest and choice of compression (a stored pack is the same byte for
// byte; a compressed one may cut its Zstandard blocks elsewhere). The files are read a piece at
// a time, hashed and, when compressing pays, compressed into `scratch` (an empty file open for
// reading and writing, such as an unlinked temporary file); then the head and the payload go to
// `out` in order. A stored payload is read a second time and must hash as it did. A file that
// changes meanwhile is an Io error naming it; `out` may then have had part of the pack.
using PackWriteFn = std::function<Status(ByteView)>;
Status write_planned(const PackPlan& plan, const PackOptions& options, const PackWriteFn& out,
                     int scratch);

// Reads the planned files once (in order, with bounded buffers) into a DiskPack. A file whose
// size is not the planned one is an error naming it; so is a total above the payload cap.
// `stop`, when set, ends the reading with Cancelled.
Result<DiskPack> stream_planned(const PackPlan& plan, const ReadProgressFn& progress = {},
                                const std::atomic<bool>* stop = nullptr);

}  // namespace quillmere
