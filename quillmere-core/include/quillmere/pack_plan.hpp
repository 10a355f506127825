#pragma once
// Packing from disk in two steps: first a plan of what will be read (every file with its entry
// path and size), then the reading. Everything that can be judged without reading is judged on
// the plan: names a receiver would refuse, names that would collide inside the pack, and sizes
// above the payload cap, so a refusal costs no reading and a pack made from a plan always
// unpacks.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quillmere/error.hpp"
#include "quillmere/pack.hpp"

namespace quillmere {

struct PlannedFile {
  std::filesystem::path source;
  std::string entry;       // sanitised, unique within the plan
  std::uint64_t size = 0;  // when planned; the pack holds what is read
};

struct PackPlan {
  PayloadKind kind = PayloadKind::Tree;
  std::optional<std::string> name;
  std::vector<PlannedFile> files;  // in payload order
  std::uint64_t total = 0;         // the sizes added up
};

// Files of `folder` (as collect_files gives them) as a "tree" named after the folder: sorted by
// components, entry paths relative to the folder. Names that would collide inside the pack (two
// names on disk that read the same once invalid UTF-8 is replaced) get free numbered names; a
// name no receiver accepts is NameRefused, naming the file and the reason.
Result<PackPlan> plan_tree(const std::filesystem::path& folder,
                           std::vector<std::filesystem::path> files);

// A regular file a walk found, with the size its metadata gave then.
struct FoundFile {
  std::filesystem::path path;
  std::uint64_t size = 0;
};
// plan_tree for files whose sizes the walk that found them already read, so that planning looks
// at no file twice.
Result<PackPlan> plan_tree(const std::filesystem::path& folder, std::vector<FoundFile> files);
// Loose files as a "tree" named "files", each entry named after its file ("same (2).txt" for the
// second file of that name). A folder or a special file among them is Io.
Result<PackPlan> plan_loose(std::span<const std::filesystem::path> paths);
// One file as a "file" pack named after it ("payload.bin" when the path has no name).
Result<PackPlan> plan_file(const std::filesystem::path& path);

// Reads the planned files in order and assembles the pack. A total above the payload cap (50 GiB,
// or the options' cap) is PayloadTooLarge before any file is read.
Result<Pack> pack_planned(const PackPlan& plan, const PackOptions& options);

}  // namespace quillmere
