// A pack arriving into its staging folder the way a Wi-Fi receiver writes it: the header and
// manifest checked, the payload decoded into the entries in pieces of the input's choosing, the
// folder opened again as a later run would and what it holds hashed, then sealed and moved into
// place. Never crashes, never writes outside the destination, a later run hashes exactly the
// payload's first bytes, and an accepted pack lands whole under the names it was given.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "fuzz_support.hpp"
#include "quillmere/pack_file.hpp"
#include "quillmere/pathsafe.hpp"
#include "quillmere/payload_decoder.hpp"
#include "quillmere/stage.hpp"

using namespace quillmere;
namespace fs = std::filesystem;

namespace {

// Feeds `stored` from `from` on through a fresh decoder into the stage, `piece` bytes at a time.
Status feed(Stage& stage, const Manifest& m, ByteView stored, std::size_t piece) {
  PayloadDecoder decoder(m);
  auto write = [&](std::uint64_t at, ByteView bytes) { return stage.write(at, bytes); };
  for (std::size_t at = 0; at < stored.size(); at += piece) {
    const std::size_t n = std::min(piece, stored.size() - at);
    if (auto ok = decoder.feed(stored.subspan(at, n), write); !ok) return ok;
  }
  return decoder.finish();
}

void arrive(const Bytes& pack, std::size_t piece, const fs::path& dest) {
  auto head_len = pack_head_length(pack);
  if (!head_len || *head_len > pack.size()) return;
  const ByteView head = ByteView(pack).first(static_cast<std::size_t>(*head_len));
  auto manifest = check_pack_head(head, pack.size());
  if (!manifest || !check_entries(*manifest)) return;
  const int dfd = ::open(dest.c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd < 0) fuzz::broken("open destination");
  const Digest digest = blake3_hash(pack);
  const ByteView stored = ByteView(pack).subspan(head.size());
  if (check_stage_destination(dfd, dest, plan_stage(*manifest))) {
    auto made = Stage::create(dfd, dest, digest, head, *manifest);
    if (!made) fuzz::broken("staging folder not made");
    (void)feed(*made, made->manifest(), stored, piece);
    // A later run finds it, hashes what it holds and goes on from there.
    auto found = Stage::find(dfd, dest, digest);
    fuzz::check(found && *found, "a staging folder with a sound head was not found again");
    Stage& stage = **found;
    Blake3 held;
    std::uint64_t length = 0;
    auto prefix = stage.staged_prefix([&](ByteView v) {
      held.update(v);
      length += v.size();
    });
    if (prefix) {
      fuzz::check(length == *prefix && *prefix <= stored.size(), "hashed more than it holds");
      if (manifest->codec == Codec::None)
        fuzz::check(held.finalize() == blake3_hash(stored.first(*prefix)),
                    "staged bytes are not the payload's first bytes");
      // Whatever it holds, writing everything again from the start gives the whole pack.
      if (stage.restart() && feed(stage, stage.manifest(), stored, piece) && stage.seal(digest)) {
        auto placed = stage.place();
        if (placed) {
          std::size_t renamed = 0;
          const auto& entries = stage.manifest().entries;
          for (std::size_t i = 0; i < entries.size(); ++i) {
            std::string written = *sanitize_relative_path(entries[i].path);
            if (renamed < placed->renamed.size() && placed->renamed[renamed].first == i)
              written = placed->renamed[renamed++].second;
            struct stat st {};
            fuzz::check(::lstat((dest / written).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                            static_cast<std::uint64_t>(st.st_size) == entries[i].size,
                        "entry not placed as a file of its size");
          }
        }
      }
    }
  }
  ::close(dfd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::ScratchDir scratch;
  if (size < 1) return 0;
  const fs::path dest = scratch.path() / "dest" / "inner";
  const fs::path fence = scratch.path() / "fence";
  fs::create_directories(dest);
  fs::create_directories(fence);
  Bytes pack(data + 1, data + size);
  fuzz::repair_pack_digest(pack);
  arrive(pack, std::size_t{1} + data[0] * 257u, dest);

  std::size_t outside = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(scratch.path(), ec))
    if (e.path().filename() != "dest" && e.path().filename() != "fence") ++outside;
  for (const auto& e : fs::directory_iterator(scratch.path() / "dest", ec))
    if (e.path().filename() != "inner") ++outside;
  fuzz::check(outside == 0 && fs::is_empty(fence, ec), "wrote outside the destination");
  fs::remove_all(scratch.path() / "dest", ec);
  return 0;
}
