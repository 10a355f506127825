// Unpacking a pack file in bounded memory: the manifest and its entries checked, the room in the
// destination checked, the payload verified in one pass, then streamed into the files in a
// second pass in payload order.

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <numeric>

#include "quillmere/format.hpp"
#include "quillmere/pack_file.hpp"
#include "quillmere/pathsafe.hpp"
#include "writer.hpp"

namespace quillmere {

namespace fs = std::filesystem;

Result<std::uint64_t> free_room(int dir_fd) {
  struct statvfs st {};
  if (::fstatvfs(dir_fd, &st) != 0) return fail(io_error_errno(errno));
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

Status check_room(int dir_fd, const fs::path& shown, std::uint64_t need, const RoomProbe& probe) {
  auto room = probe ? probe(dir_fd) : free_room(dir_fd);
  // A file system that cannot say how much room it has is given the benefit of the doubt.
  if (!room) return {};
  if (need <= *room) return {};
  return fail(
      err::Io{fmt::format("not enough room in {}: {} needed, {} free", pack_disk::path_text(shown),
                          format_bytes(need), format_bytes(*room))});
}

namespace {

Status check_room_for(const fs::path& dest, std::uint64_t need, const RoomProbe& probe) {
  fs::path at = dest.empty() ? fs::path(".") : dest;
  for (;;) {
    pack_disk::Fd dir(::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) return check_room(dir.get(), dest, need, probe);
    if (at == "." || at == "/") return {};  // open_destination says why
    at = at.has_parent_path() ? at.parent_path() : fs::path(".");
  }
}

Result<Unpacked> unpack(const fs::path& path, const fs::path& dest, const RoomProbe& probe,
                        const UnpackProgress& progress) {
  auto pack = PackFile::open(path);
  if (!pack) return fail(pack.error());
  const Manifest& m = pack->manifest();
  if (auto ok = check_entries(m); !ok) return fail(ok.error());
  // Room first (judged on the nearest folder that exists, nothing created yet), then the long
  // verifying pass, then the destination is made: a bad pack leaves nothing behind.
  if (auto ok = check_room_for(dest, m.uncompressed_len, probe); !ok) return fail(ok.error());
  const std::uint64_t total = 2 * m.uncompressed_len;
  auto report = [&](std::uint64_t done) {
    if (progress) progress(done, total);
  };
  if (auto ok = verify_pack_file(*pack, report); !ok) return fail(ok.error());
  auto root = pack_disk::open_destination(dest);
  if (!root) return fail(root.error());

  // Entries never overlap (checked above), so in payload order each one is one run of the stream.
  std::vector<std::size_t> order(m.entries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return m.entries[a].offset < m.entries[b].offset;
  });

  Unpacked out{Manifest{}, {}};
  pack_disk::Writer writer(root->get(), dest);
  PayloadReader reader(*pack);
  ByteView piece;
  std::uint64_t at = 0;  // payload position of piece's first byte
  // Moves the stream to `to` (never backwards) and returns the bytes from there to the piece's end.
  auto seek = [&](std::uint64_t to) -> Result<ByteView> {
    while (at + piece.size() <= to) {
      at += piece.size();
      auto next = reader.next();
      if (!next) return fail(next.error());
      piece = *next;
      if (piece.empty()) return invalid_pack("entry exceeds payload");
      report(m.uncompressed_len + reader.produced());
    }
    return piece.subspan(static_cast<std::size_t>(to - at));
  };
  for (const std::size_t i : order) {
    const PackEntry& e = m.entries[i];
    const std::string clean = *sanitize_relative_path(e.path);  // checked above
    auto file = writer.create(clean, e.mode);
    if (!file) return fail(file.error());
    const fs::path full = writer.full(file->path);
    for (std::uint64_t done = 0; done < e.size;) {
      auto bytes = seek(e.offset + done);
      if (!bytes) return fail(bytes.error());
      const auto n =
          static_cast<std::size_t>(std::min<std::uint64_t>(bytes->size(), e.size - done));
      if (auto ok = pack_disk::write_all(file->fd.get(), bytes->first(n), full); !ok)
        return fail(ok.error());
      done += n;
    }
    if (::close(file->fd.release()) != 0)
      return fail(io_error_errno(errno, pack_disk::path_text(full)));
    if (file->path != clean) out.renamed.emplace_back(i, std::move(file->path));
  }
  // The rest of the stream, so that its length and digest are checked once more: a pack file
  // that changed since the first pass is reported, not trusted.
  for (;;) {
    at += piece.size();
    auto next = reader.next();
    if (!next) return fail(next.error());
    if (next->empty()) break;
    piece = *next;
  }
  for (const std::string& folder : m.folders)
    if (auto made = writer.make_folder(*sanitize_relative_path(folder)); !made)
      return fail(made.error());
  std::sort(out.renamed.begin(), out.renamed.end());
  out.manifest = pack->take_manifest();
  return out;
}

}  // namespace

Result<Unpacked> unpack_file(const fs::path& pack, const fs::path& dest, const RoomProbe& probe,
                             const UnpackProgress& progress) try {
  return unpack(pack, dest, probe, progress);
} catch (const std::bad_alloc&) {
  return fail(io_error_errno(ENOMEM));
}

}  // namespace quillmere
