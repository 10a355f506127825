// Building a pack that stays on disk: one pass over the planned files for both hashes.

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "disk.hpp"
#include "quillmere/hash_after_prefix.hpp"
#include "quillmere/pack_stream.hpp"

namespace quillmere {

namespace {

using pack_disk::Fd;
using pack_disk::path_text;

constexpr std::uint8_t kHeader[8] = {'Q', 'M', 'P', 'K', 1, 0, 0, 0};  // version 1, stored
constexpr std::size_t kReadPiece = 1u << 20;
constexpr std::uint64_t kMaxManifest = std::uint64_t{1} << 32;

Result<Bytes> head_bytes(const Manifest& manifest) {
  auto json = manifest_to_json(manifest);
  if (!json) return fail(json.error());
  if (json->size() >= kMaxManifest) return invalid_pack("manifest too large");
  Bytes head(kPackHeaderLen + json->size());
  std::memcpy(head.data(), kHeader, sizeof kHeader);
  store_le<std::uint32_t>(head.data() + 8, static_cast<std::uint32_t>(json->size()));
  std::memcpy(head.data() + kPackHeaderLen, json->data(), json->size());
  return head;
}

ssize_t read_some(int fd, std::uint8_t* to, std::size_t n) {
  for (;;) {
    const ssize_t r = ::read(fd, to, n);
    if (r >= 0 || errno != EINTR) return r;
  }
}

Error changed(const std::string& shown) {
  return err::Fast{
      fmt::format("{} changed while it was read for sending; start the send again", shown)};
}

}  // namespace

Result<DiskPack> stream_planned(const PackPlan& plan, const ReadProgressFn& progress,
                                const std::atomic<bool>* stop) try {
  if (plan.total > kMaxPayload) return fail(err::PayloadTooLarge{plan.total, kMaxPayload});
  Manifest manifest{plan.kind, plan.name, plan.total, plan.total, Codec::None, std::string(64, '0'),
                    {}};
  manifest.entries.reserve(plan.files.size());
  std::uint64_t offset = 0;
  for (const PlannedFile& f : plan.files) {
    manifest.entries.push_back(PackEntry{f.entry, f.size, offset});
    offset += f.size;
  }
  // The manifest's length does not depend on the hash it will hold (always 64 digits), so the
  // payload's place in the pack is known before reading.
  auto draft = head_bytes(manifest);
  if (!draft) return fail(draft.error());
  const std::uint64_t head_len = draft->size();

  Blake3 payload_hash;
  Blake3AfterPrefix pack_hash(head_len);
  std::vector<DiskPack::File> files;
  files.reserve(plan.files.size());
  Bytes buf(kReadPiece);
  ReadProgress seen{0, plan.files.size(), 0, plan.total};
  offset = head_len;
  for (const PlannedFile& f : plan.files) {
    if (stop && stop->load()) return fail(err::Cancelled{});
    DiskPack::File file{f.source, path_text(f.source), offset, f.size, {}};
    const Fd fd{::open(f.source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    if (fd.get() < 0) return fail(io_error_errno(errno, file.shown));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(io_error_errno(errno, file.shown));
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != f.size)
      return fail(changed(file.shown));
    file.mtime = st.st_mtim;
    if (f.size > kReadPiece) (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    std::uint64_t left = f.size;
    while (left > 0) {
      if (stop && stop->load()) return fail(err::Cancelled{});
      const ssize_t n = read_some(fd.get(), buf.data(), std::min<std::uint64_t>(left, buf.size()));
      if (n < 0) return fail(io_error_errno(errno, file.shown));
      if (n == 0) return fail(changed(file.shown));  // shorter than it said
      const ByteView piece(buf.data(), static_cast<std::size_t>(n));
      payload_hash.update(piece);
      pack_hash.update(piece);
      left -= static_cast<std::uint64_t>(n);
      seen.bytes_done += static_cast<std::uint64_t>(n);
      if (progress && left > 0) progress(seen);  // within a large file
    }
    ++seen.files_done;
    if (progress) progress(seen);
    offset += f.size;
    files.push_back(std::move(file));
  }

  manifest.hash_blake3 = to_hex(payload_hash.finalize());
  auto head = head_bytes(manifest);
  if (!head) return fail(head.error());
  const Digest digest = pack_hash.finalize(*head);
  return DiskPack(std::move(*head), std::move(manifest), std::move(files), digest);
} catch (const std::bad_alloc&) {
  return fail(io_error_errno(ENOMEM));
}

}  // namespace quillmere
