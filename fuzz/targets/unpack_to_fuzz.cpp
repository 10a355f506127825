// unpack_into on any bytes, into a fresh folder each run: never crashes, never writes outside
// the destination, and writes every entry of an accepted pack.

#include <sys/stat.h>

#include "fuzz_support.hpp"
#include "quillmere/pathsafe.hpp"

using namespace quillmere;
namespace fs = std::filesystem;

namespace {

// Everything below `root`, symbolic links not followed.
std::size_t count_below(const fs::path& root) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec))
    ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::ScratchDir scratch;
  // The destination sits one level down, beside a fence folder that must stay empty: a write
  // that escapes the destination through ".." lands in the scratch folder or the fence.
  const fs::path dest = scratch.path() / "dest" / "inner";
  const fs::path fence = scratch.path() / "fence";
  fs::create_directories(dest);
  fs::create_directories(fence);

  Bytes pack(data, data + size);
  fuzz::repair_pack_digest(pack);
  auto unpacked = unpack_into(pack, dest);
  if (unpacked) {
    // Each entry is a file of its size, under its own path or the free name it was given.
    std::size_t renamed = 0;
    const auto& entries = unpacked->manifest.entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      auto clean = sanitize_relative_path(entries[i].path);
      fuzz::check(clean.has_value(), "accepted an unsafe entry path");
      std::string written = *clean;
      if (renamed < unpacked->renamed.size() && unpacked->renamed[renamed].first == i)
        written = unpacked->renamed[renamed++].second;
      struct stat st {};
      fuzz::check(::lstat((dest / written).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                      static_cast<std::uint64_t>(st.st_size) == entries[i].size,
                  "entry not written as a file of its size");
    }
  } else {
    (void)unpacked.error().display();
  }

  // Nothing but dest/ and dest/inner/... may exist in the scratch folder.
  std::size_t outside = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(scratch.path(), ec))
    if (e.path().filename() != "dest" && e.path().filename() != "fence") ++outside;
  for (const auto& e : fs::directory_iterator(scratch.path() / "dest", ec))
    if (e.path().filename() != "inner") ++outside;
  fuzz::check(outside == 0 && count_below(fence) == 0, "wrote outside the destination");

  fs::remove_all(scratch.path() / "dest", ec);
  return 0;
}
