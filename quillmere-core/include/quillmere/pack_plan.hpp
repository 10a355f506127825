#pragma once
// Packing from disk in two steps: first a plan of what will be read (every file with its entry
// path, size and mode, and the empty folders), then the reading. Everything that can be judged
// without reading is judged on the plan: names a receiver would refuse, names that would collide
// inside the pack, sizes above the payload cap and more entries than a pack may list, so a
// refusal costs no reading and a pack made from a plan always unpacks.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/error.hpp"
#include "quillmere/left_out.hpp"
#include "quillmere/pack.hpp"

namespace quillmere {

// A file a plan will read. Its path is kept as bytes (a path object per file would cost several
// allocations, and a plan may hold a million files).
struct PlannedFile {
  std::string on_disk;     // below the plan's folder, or the path as given when it has none
  std::string renamed;     // its entry path when that is not `on_disk` itself, else empty
  std::uint64_t size = 0;  // when planned; the pack holds what is read
  std::optional<std::uint32_t> mode;  // the permission bits the pack carries (carried_mode)
  std::string_view entry() const { return renamed.empty() ? std::string_view(on_disk) : renamed; }
};

struct PackPlan {
  PayloadKind kind = PayloadKind::Tree;
  std::optional<std::string> name;
  std::filesystem::path folder;      // what the files' paths are below; empty for loose files
  std::vector<PlannedFile> files;    // in payload order
  std::vector<std::string> folders;  // entry paths of empty folders, sorted
  std::uint64_t total = 0;           // the sizes added up

  std::filesystem::path path_of(const PlannedFile& f) const {
    return folder.empty() ? std::filesystem::path(f.on_disk) : folder / f.on_disk;
  }
};

// The permission bits a pack carries for a file of mode `st_mode`: none for a file that is not
// executable and grants at least the usual rw-r--r--, which arrives with the receiver's usual
// mode (and whose entry is written as before); otherwise its rwx bits, never setuid, setgid or
// sticky.
std::optional<std::uint32_t> carried_mode(std::uint32_t st_mode);

// Files of `folder` (as collect_files gives them) as a "tree" named after the folder: sorted by
// components, entry paths relative to the folder. Names that would collide inside the pack (two
// names on disk that read the same once invalid UTF-8 is replaced) get free numbered names; a
// name no receiver accepts is NameRefused, naming the file and the reason.
Result<PackPlan> plan_tree(const std::filesystem::path& folder,
                           std::vector<std::filesystem::path> files);
// A folder as every folder pack takes it: its regular files and the folders below it that hold
// nothing packed, less the built-in exclusions and the user's `patterns` (see ExcludeRules),
// symbolic links (never followed) and special files, all of which `left_out` names. Anything
// that cannot be listed, looked at or read fails the plan (Io naming it), and so do more than
// kMaxEntries files and folders, as soon as the walk meets one too many.
struct PlannedFolder {
  PackPlan plan;
  LeftOut left_out;
};
// `max_entries` is kMaxEntries but for tests.
Result<PlannedFolder> plan_folder(const std::filesystem::path& folder,
                                  std::span<const std::string> patterns,
                                  std::uint64_t max_entries = kMaxEntries);
// Loose files as a "tree" named "files", each entry named after its file ("same (2).txt" for the
// second file of that name). A folder or a special file among them is Io.
Result<PackPlan> plan_loose(std::span<const std::filesystem::path> paths);
// One file as a "file" pack named after it ("payload.bin" when the path has no name).
Result<PackPlan> plan_file(const std::filesystem::path& path);

// Reads the planned files in order and assembles the pack. A total above the payload cap (50 GiB,
// or the options' cap) is PayloadTooLarge before any file is read.
Result<Pack> pack_planned(const PackPlan& plan, const PackOptions& options);

}  // namespace quillmere
