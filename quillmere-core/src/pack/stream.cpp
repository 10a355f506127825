// Building a pack that stays on disk: one pass over the planned files for both hashes.

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "disk.hpp"
#include "quillmere/hash_after_prefix.hpp"
#include "quillmere/pack_stream.hpp"
#include "side_worker.hpp"

namespace quillmere {

namespace {

using pack_disk::Fd;
using pack_disk::path_text;

constexpr std::size_t kReadPiece = 1u << 20;

// Writes the payload's digest over the 64 placeholder digits of a compact head. The first
// `"hash_blake3":"` in it is the key itself: inside a string value, every quote is escaped.
void put_payload_hash(Bytes& head, const std::string& hex) {
  constexpr std::string_view kKey = "\"hash_blake3\":\"";
  const std::string_view text = as_chars(head);
  const std::size_t at = text.find(kKey) + kKey.size();
  std::memcpy(head.data() + at, hex.data(), hex.size());
}

ssize_t read_some(int fd, std::uint8_t* to, std::size_t n) {
  for (;;) {
    const ssize_t r = ::read(fd, to, n);
    if (r >= 0 || errno != EINTR) return r;
  }
}

// Hands out room for kept files in blocks of kKeepBlock bytes, never more than kKeepBudget in
// all; a file never straddles two blocks.
class Keeper {
 public:
  static constexpr std::size_t kKeepBlock = 4u << 20;

  // Room for `n` bytes, or null when the file is too large or the budget is spent.
  std::uint8_t* room(std::uint64_t n) {
    if (n == 0 || n > kKeepFileMax) return nullptr;
    if (blocks_.empty() || kKeepBlock - used_ < n) {
      if ((blocks_.size() + 1) * kKeepBlock > kKeepBudget) return nullptr;
      blocks_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(kKeepBlock));
      used_ = 0;
    }
    return blocks_.back().get() + used_;
  }
  void took(std::uint64_t n) { used_ += static_cast<std::size_t>(n); }
  DiskPack::KeptBlocks take() { return std::move(blocks_); }

 private:
  DiskPack::KeptBlocks blocks_;
  std::size_t used_ = 0;  // of the last block
};

// Feeds both hashes in long runs. BLAKE3 hashes many chunks side by side only when it is given
// many at once; a folder of small files read one by one would feed it a few KiB at a time, one
// block after another. Bytes handed in stay where they are until the next flush().
class HashFeed {
 public:
  HashFeed(Blake3& payload, Blake3AfterPrefix& pack) : payload_(payload), pack_(pack) {}
  // Joins the run when the bytes follow it in memory; else the run is hashed and these start one.
  void add(const std::uint8_t* p, std::size_t n) {
    if (run_ && run_ + len_ == p) {
      len_ += n;
      return;
    }
    flush();
    run_ = p;
    len_ = n;
  }
  void flush() {
    const ByteView run(run_, len_);
    // Long runs are hashed on both cores at once: the receiver is only waiting meanwhile.
    if (len_ >= kSideBy) {
      side_.both([&] { pack_.update(run); }, [&] { payload_.update(run); });
    } else if (len_ > 0) {
      payload_.update(run);
      pack_.update(run);
    }
    run_ = nullptr;
    len_ = 0;
  }

 private:
  static constexpr std::size_t kSideBy = 256u << 10;
  Blake3& payload_;
  Blake3AfterPrefix& pack_;
  pack_disk::SideWorker side_;
  const std::uint8_t* run_ = nullptr;
  std::size_t len_ = 0;
};

Error changed(const std::string& shown) {
  return err::Fast{
      fmt::format("{} changed while it was read for sending; start the send again", shown)};
}

}  // namespace

Result<DiskPack> stream_planned(const PackPlan& plan, const ReadProgressFn& progress,
                                const std::atomic<bool>* stop) try {
  if (plan.total > kMaxPayload) return fail(err::PayloadTooLarge{plan.total, kMaxPayload});
  Manifest manifest{plan.kind,  plan.name,   plan.total,
                    plan.total, Codec::None, std::string(64, '0'),
                    {},         plan.folders};
  manifest.entries.reserve(plan.files.size());
  std::uint64_t offset = 0;
  for (const PlannedFile& f : plan.files) {
    manifest.entries.push_back(PackEntry{std::string(f.entry()), f.size, offset, f.mode});
    offset += f.size;
  }
  if (manifest.entries.size() + manifest.folders.size() > kMaxEntries)
    return invalid_pack(too_many_entries());
  // The manifest's length does not depend on the hash it will hold (always 64 digits), so the
  // head is written now, with the digits put in once the files are read, and the entries are
  // not kept twice while reading.
  auto head = pack_head(manifest, false);
  if (!head) return fail(head.error());
  const std::uint64_t head_len = head->size();
  const std::uint64_t payload_len = manifest.payload_len;
  manifest = Manifest{};

  Blake3 payload_hash;
  Blake3AfterPrefix pack_hash(head_len);
  std::vector<DiskPack::File> files;
  files.reserve(plan.files.size());
  Bytes buf(kReadPiece);
  std::size_t buf_used = 0;
  Keeper keeper;
  HashFeed feed(payload_hash, pack_hash);
  ReadProgress seen{0, plan.files.size(), 0, plan.total};
  offset = head_len;
  for (const PlannedFile& f : plan.files) {
    if (stop && stop->load()) return fail(err::Cancelled{});
    DiskPack::File file{f.on_disk, offset, f.size, {}};
    const std::filesystem::path source = plan.path_of(f);
    const Fd fd{::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    if (fd.get() < 0) return fail(io_error_errno(errno, path_text(source)));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(io_error_errno(errno, path_text(source)));
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != f.size)
      return fail(changed(path_text(source)));
    file.mtime = st.st_mtim;
    if (f.size > kReadPiece) (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    // A small file is read straight into the memory it is kept in; any other through `buf`,
    // where files that fit whole follow one another until it is full, so that they are hashed
    // together.
    std::uint8_t* kept = keeper.room(f.size);
    if (!kept && (f.size > buf.size() - buf_used)) {
      feed.flush();
      buf_used = 0;
    }
    std::uint64_t left = f.size;
    while (left > 0) {
      if (stop && stop->load()) return fail(err::Cancelled{});
      std::uint8_t* to = kept ? kept + (f.size - left) : buf.data() + buf_used;
      const std::size_t room = kept ? static_cast<std::size_t>(left) : buf.size() - buf_used;
      const ssize_t n = read_some(fd.get(), to, std::min<std::uint64_t>(left, room));
      if (n < 0) return fail(io_error_errno(errno, path_text(source)));
      if (n == 0) return fail(changed(path_text(source)));  // shorter than it said
      feed.add(to, static_cast<std::size_t>(n));
      if (!kept) {
        buf_used += static_cast<std::size_t>(n);
        if (buf_used == buf.size()) {  // a large file: its pieces go one by one
          feed.flush();
          buf_used = 0;
        }
      }
      left -= static_cast<std::uint64_t>(n);
      seen.bytes_done += static_cast<std::uint64_t>(n);
      if (progress && left > 0) progress(seen);  // within a large file
    }
    if (kept) {
      keeper.took(f.size);
      file.kept = kept;
    }
    ++seen.files_done;
    if (progress) progress(seen);
    offset += f.size;
    files.push_back(std::move(file));
  }

  feed.flush();
  put_payload_hash(*head, to_hex(payload_hash.finalize()));
  const Digest digest = pack_hash.finalize(*head);
  return DiskPack(std::move(*head), payload_len, plan.folder, std::move(files), digest,
                  keeper.take());
} catch (const std::bad_alloc&) {
  return fail(io_error_errno(ENOMEM));
}

}  // namespace quillmere
