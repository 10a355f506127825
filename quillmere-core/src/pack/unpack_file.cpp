// Unpacking a pack file in bounded memory: the manifest and its entries checked, the room in the
// destination checked, the payload verified in one pass, then streamed through the staging folder
// in a second pass in payload order and moved into place.

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <utility>

#include "quillmere/format.hpp"
#include "quillmere/pack_file.hpp"
#include "quillmere/stage.hpp"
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

Result<Unpacked> unpack(const fs::path& path, const fs::path& dest, const UnpackFileOptions& o) {
  auto pack = PackFile::open(path);
  if (!pack) return fail(pack.error());
  const Manifest& m = pack->manifest();
  if (auto ok = check_entries(m); !ok) return fail(ok.error());
  // Room first (judged on the nearest folder that exists, nothing created yet), then the long
  // verifying pass, then the destination is made: a bad pack leaves nothing behind.
  if (auto ok = check_room_for(dest, m.uncompressed_len, o.probe); !ok) return fail(ok.error());
  const std::uint64_t total = 2 * m.uncompressed_len;
  auto report = [&](std::uint64_t done) {
    if (o.progress) o.progress(done, total);
  };
  // The first pass also gives the digest of the whole pack, which names its staging folder.
  Blake3 whole;
  whole.update(pack->head());
  {
    PayloadReader check(*pack, &whole);
    for (;;) {
      if (o.stop && o.stop->load()) return fail(err::Cancelled{});
      auto piece = check.next();
      if (!piece) return fail(piece.error());
      if (piece->empty()) break;
      report(check.produced());
    }
  }
  auto root = pack_disk::open_destination(dest);
  if (!root) return fail(root.error());

  PayloadReader reader(*pack);
  StagedUnpack job;
  job.digest = whole.finalize();
  job.head = pack->head();
  job.manifest = m;
  job.pieces = [&] { return reader.next(); };
  job.progress = [&](std::uint64_t done, std::uint64_t) { report(m.uncompressed_len + done); };
  job.stop = o.stop;
  job.place.progress = o.placing;
  job.probe = o.probe;
  if (o.staged_in) *o.staged_in = dest / stage_name(job.digest);
  auto placed = unpack_staged(root->get(), dest, std::move(job));
  if (!placed) return fail(placed.error());
  Unpacked out{pack->take_manifest(), std::move(placed->renamed), std::move(placed->case_clashes)};
  return out;
}

}  // namespace

Result<Unpacked> unpack_file(const fs::path& pack, const fs::path& dest,
                             const UnpackFileOptions& options) try {
  return unpack(pack, dest, options);
} catch (const std::bad_alloc&) {
  return fail(io_error_errno(ENOMEM));
}

Result<Unpacked> unpack_bytes(ByteView bytes, const fs::path& dest,
                              const UnpackFileOptions& o) try {
  auto view = open_pack(bytes);
  if (!view) return fail(view.error());
  if (auto ok = check_entries(view->manifest); !ok) return fail(ok.error());
  auto payload = pack_payload(*view);
  if (!payload) return fail(payload.error());
  auto root = pack_disk::open_destination(dest);
  if (!root) return fail(root.error());
  StagedUnpack job;
  job.digest = blake3_hash(bytes);
  job.head = bytes.first(bytes.size() - view->stored.size());
  job.manifest = view->manifest;
  bool given = false;
  job.pieces = [&]() -> Result<ByteView> {
    if (std::exchange(given, true)) return ByteView();
    return ByteView(*payload);
  };
  job.stop = o.stop;
  job.place.progress = o.placing;
  job.probe = o.probe;
  if (o.staged_in) *o.staged_in = dest / stage_name(job.digest);
  auto placed = unpack_staged(root->get(), dest, std::move(job));
  if (!placed) return fail(placed.error());
  return Unpacked{std::move(view->manifest), std::move(placed->renamed),
                  std::move(placed->case_clashes)};
} catch (const std::bad_alloc&) {
  return fail(io_error_errno(ENOMEM));
}

Result<Unpacked> unpack_file(const fs::path& pack, const fs::path& dest, const RoomProbe& probe,
                             const UnpackProgress& progress) {
  UnpackFileOptions options;
  options.probe = probe;
  options.progress = progress;
  return unpack_file(pack, dest, options);
}

}  // namespace quillmere
