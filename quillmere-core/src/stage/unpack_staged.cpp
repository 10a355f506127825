// Unpacking through the staging folder: every entry is written into it, the whole is checked and
// flushed, and only then moved into place. A staging folder left verified by an earlier run is
// only moved; any other is written again from the start (the pack is here, so nothing needs to be
// hashed again to go on).

#include <algorithm>

#include "quillmere/stage.hpp"

namespace quillmere {

namespace fs = std::filesystem;

Result<Placed> unpack_staged(int dest_fd, const fs::path& dest, StagedUnpack job) {
  auto found = Stage::find(dest_fd, dest, job.digest);
  if (!found) return fail(found.error());
  // Named by the first 16 digits of the digest only: another pack's is not this one's.
  if (*found && !std::ranges::equal((*found)->head(), job.head)) {
    (*found)->discard();
    found->reset();
  }
  if (*found && (*found)->verified()) return (*found)->place(job.place);
  std::optional<Stage> stage;
  if (*found) {
    stage = std::move(**found);
    if (auto ok = stage->restart(); !ok) return fail(ok.error());
  }
  const StageLayout layout = stage ? stage->layout() : plan_stage(job.manifest);
  if (auto ok = check_stage_destination(dest_fd, dest, layout, 0, job.probe); !ok)
    return fail(ok.error());
  if (!stage) {
    auto made = Stage::create(dest_fd, dest, job.digest, job.head, job.manifest);
    if (!made) return fail(made.error());
    stage = std::move(*made);
  }
  const std::uint64_t total = job.manifest.uncompressed_len;
  for (std::uint64_t at = 0;;) {
    if (job.stop && job.stop->load()) return fail(err::Cancelled{});
    auto piece = job.pieces();
    if (!piece) {
      // The pack is not what its first reading found (changed meanwhile): nothing of it stays.
      stage->discard();
      return fail(piece.error());
    }
    if (piece->empty()) break;
    if (auto ok = stage->write(at, *piece); !ok) return fail(ok.error());
    at += piece->size();
    if (job.progress) job.progress(at, total);
  }
  if (auto ok = stage->seal(job.digest); !ok) return fail(ok.error());
  return stage->place(job.place);
}

}  // namespace quillmere
