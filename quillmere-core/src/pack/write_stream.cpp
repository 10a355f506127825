// Writing the pack of a plan in bounded memory: the files read a piece at a time, hashed and,
// when it pays, compressed into a scratch file, then the head and the payload handed out in
// order. The pack holds what pack_planned makes in memory.

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "disk.hpp"
#include "quillmere/compress.hpp"
#include "quillmere/hash.hpp"
#include "quillmere/pack_stream.hpp"
#include "writer.hpp"

namespace quillmere {

namespace {

using pack_disk::Fd;
using pack_disk::path_text;

constexpr std::size_t kPiece = std::size_t{1} << 20;

Error changed(const std::filesystem::path& path) {
  return err::Io{fmt::format("{} changed while it was packed; pack it again", path_text(path))};
}

// The planned files in payload order, a piece at a time, each as large as planned.
class PlanReader {
 public:
  explicit PlanReader(const PackPlan& plan) : plan_(plan), buf_(kPiece) {}

  // The next piece; empty at the end.
  Result<ByteView> next() {
    while (left_ == 0) {
      if (index_ == plan_.files.size()) return ByteView{};
      const PlannedFile& f = plan_.files[index_++];
      path_ = plan_.path_of(f);
      fd_ = Fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
      if (fd_.get() < 0) return fail(io_error_errno(errno, path_text(path_)));
      struct stat st {};
      if (::fstat(fd_.get(), &st) != 0) return fail(io_error_errno(errno, path_text(path_)));
      if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != f.size)
        return fail(changed(path_));
      left_ = f.size;
    }
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left_, kPiece));
    ssize_t n = 0;
    do n = ::read(fd_.get(), buf_.data(), want);
    while (n < 0 && errno == EINTR);
    if (n < 0) return fail(io_error_errno(errno, path_text(path_)));
    if (n == 0) return fail(changed(path_));  // shorter than planned
    left_ -= static_cast<std::uint64_t>(n);
    return ByteView(buf_.data(), static_cast<std::size_t>(n));
  }

 private:
  const PackPlan& plan_;
  Bytes buf_;
  std::size_t index_ = 0;
  std::uint64_t left_ = 0;
  std::filesystem::path path_;
  Fd fd_;
};

// The payload bytes [at, at + out.size()) read from the files that hold them.
Status read_payload(const PackPlan& plan, std::uint64_t at, std::span<std::uint8_t> out) {
  std::uint64_t start = 0;
  for (const PlannedFile& f : plan.files) {
    if (out.empty()) break;
    if (at >= start + f.size) {
      start += f.size;
      continue;
    }
    const std::filesystem::path path = plan.path_of(f);
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return fail(io_error_errno(errno, path_text(path)));
    while (!out.empty() && at < start + f.size) {
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), start + f.size - at));
      const ssize_t got = ::pread(fd.get(), out.data(), n, static_cast<off_t>(at - start));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return fail(io_error_errno(errno, path_text(path)));
      if (got == 0) return fail(changed(path));
      out = out.subspan(static_cast<std::size_t>(got));
      at += static_cast<std::uint64_t>(got);
    }
    start += f.size;
  }
  return {};
}

// Whether the payload is to be compressed, as assemble decides for the same bytes.
Result<bool> worth_compressing(const PackPlan& plan, const PackOptions& options) {
  if (options.compression != Compression::Auto) return options.compression == Compression::Compress;
  if (plan.total == 0) return false;
  if (!plan.files.empty() && std::all_of(plan.files.begin(), plan.files.end(), [](const auto& f) {
        return extension_skips_compression(f.entry());
      }))
    return false;
  Bytes sample;
  for (const auto& [at, n] : probe_slices(plan.total)) {
    const std::size_t from = sample.size();
    sample.resize(from + n);
    if (auto ok = read_payload(plan, at, std::span(sample).subspan(from)); !ok)
      return fail(ok.error());
  }
  return sample_compresses(sample);
}

Status copy_scratch(int scratch, std::uint64_t len, const PackWriteFn& out) {
  Bytes buf(kPiece);
  for (std::uint64_t at = 0; at < len;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(len - at, kPiece));
    const ssize_t n = ::pread(scratch, buf.data(), want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(io_error_errno(n < 0 ? errno : EIO, "scratch file"));
    if (auto ok = out(ByteView(buf.data(), static_cast<std::size_t>(n))); !ok) return ok;
    at += static_cast<std::uint64_t>(n);
  }
  return {};
}

// Compresses the files into `scratch` while hashing them; the compressed length.
Result<std::uint64_t> compress_into(const PackPlan& plan, int scratch, Blake3& hash) {
  auto z = ZstdStream::start(plan.total);
  if (!z) return fail(z.error());
  std::uint64_t written = 0;
  auto sink = [&](ByteView c) -> Status {
    written += c.size();
    return pack_disk::write_all(scratch, c, "scratch file");
  };
  PlanReader files(plan);
  for (;;) {
    auto piece = files.next();
    if (!piece) return fail(piece.error());
    if (piece->empty()) break;
    hash.update(*piece);
    if (auto ok = z->feed(*piece, sink); !ok) return fail(ok.error());
  }
  if (auto ok = z->finish(sink); !ok) return fail(ok.error());
  return written;
}

// Reads the files once, handing each piece to `each`; their digest.
Result<Digest> read_files(const PackPlan& plan, const PackWriteFn& each) {
  Blake3 hash;
  PlanReader files(plan);
  for (;;) {
    auto piece = files.next();
    if (!piece) return fail(piece.error());
    if (piece->empty()) return hash.finalize();
    hash.update(*piece);
    if (each)
      if (auto ok = each(*piece); !ok) return fail(ok.error());
  }
}

}  // namespace

Status write_planned(const PackPlan& plan, const PackOptions& options, const PackWriteFn& out,
                     int scratch) try {
  if (plan.total > kMaxPayload) return fail(err::PayloadTooLarge{plan.total, kMaxPayload});
  if (options.cap && plan.total > *options.cap)
    return fail(err::PayloadTooLarge{plan.total, *options.cap});
  if (plan.files.size() + plan.folders.size() > kMaxEntries)
    return invalid_pack(too_many_entries());
  auto compress = worth_compressing(plan, options);
  if (!compress) return fail(compress.error());

  Manifest m{plan.kind, plan.name, plan.total, plan.total, Codec::None, {}, {}, plan.folders};
  std::optional<Digest> digest;
  if (*compress) {
    Blake3 hash;
    auto packed = compress_into(plan, scratch, hash);
    if (!packed) return fail(packed.error());
    digest = hash.finalize();
    // As in memory: compressed bytes no shorter than the payload are not worth keeping.
    if (options.compression == Compression::Auto && *packed >= plan.total)
      *compress = false;
    else
      m.payload_len = *packed;
  } else {
    auto hashed = read_files(plan, {});
    if (!hashed) return fail(hashed.error());
    digest = *hashed;
  }
  m.codec = *compress ? Codec::Zstd : Codec::None;
  m.hash_blake3 = to_hex(*digest);
  m.entries.reserve(plan.files.size());
  std::uint64_t offset = 0;
  for (const PlannedFile& f : plan.files) {
    m.entries.push_back(PackEntry{std::string(f.entry()), f.size, offset, f.mode});
    offset += f.size;
  }
  auto head = pack_head(m, *compress);
  if (!head) return fail(head.error());
  const std::uint64_t stored = m.payload_len;
  m = Manifest{};
  if (auto ok = out(*head); !ok) return ok;
  if (*compress) return copy_scratch(scratch, stored, out);
  // Stored: read again, and only what was hashed may go out.
  auto again = read_files(plan, out);
  if (!again) return fail(again.error());
  if (*again != *digest) return fail(err::Io{"a file changed while it was packed; pack it again"});
  return {};
} catch (const std::bad_alloc&) {
  return fail(io_error_errno(ENOMEM));
}

}  // namespace quillmere
