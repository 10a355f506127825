// Planning a pack from disk: entry names, sizes and modes, judged before any file is read.

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "disk.hpp"
#include "quillmere/filename.hpp"
#include "quillmere/pack_plan.hpp"
#include "quillmere/pathsafe.hpp"
#include "walk.hpp"

namespace quillmere {

namespace fs = std::filesystem;

namespace {

using pack_disk::components;
using pack_disk::path_text;

// Orders paths as their components would be ordered, each compared as bytes: "a/b" before
// "a.txt", since "/" ranks below every byte a name may hold.
bool by_components(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    auto rank = [](char c) { return c == '/' ? 0u : static_cast<unsigned char>(c) + 1u; };
    return rank(a[i]) < rank(b[i]);
  }
  return a.size() < b.size();
}

std::vector<std::string_view> steps_of(std::string_view path) {
  std::vector<std::string_view> steps;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find('/', start);
    steps.push_back(path.substr(start, end - start));
    if (end == std::string_view::npos) return steps;
    start = end + 1;
  }
}

std::string join(const std::string& folder, std::string_view name) {
  return folder.empty() ? std::string(name) : folder + "/" + std::string(name);
}

// Gives every file an entry path no other entry has, and never a path that is a file for one
// entry and a folder for another. A folder on disk keeps the one name it was given for all the
// files below it. Needed only where names on disk are not text already, and for loose files.
class EntryNames {
 public:
  // `disk`: the path below the packed folder as on disk; `text`: the same as text.
  std::string assign(std::string_view disk, std::string_view text, bool is_folder) {
    const auto disk_steps = steps_of(disk), text_steps = steps_of(text);
    std::string folder, raw;
    for (std::size_t i = 0; i + 1 < disk_steps.size(); ++i) {
      raw.append(disk_steps[i]);
      raw += '/';
      auto known = folders_.find(raw);
      if (known == folders_.end())
        known = folders_.emplace(raw, claim(folder, text_steps[i], true)).first;
      folder = known->second;
    }
    return claim(folder, text_steps.back(), is_folder);
  }

 private:
  std::string claim(const std::string& folder, std::string_view name, bool is_folder) {
    std::string path = join(folder, name);
    if (taken_.contains(path)) {
      unsigned& n = next_[path];
      if (n < 2) n = 2;
      do {
        path = join(folder, numbered_name(name, n++, is_folder));
      } while (taken_.contains(path));
    }
    taken_.insert(path);
    return path;
  }

  std::unordered_map<std::string, std::string> folders_;  // folder on disk -> its entry path
  std::unordered_set<std::string> taken_;                 // every entry path and folder given out
  std::unordered_map<std::string, unsigned> next_;        // wanted path -> next number to try
};

// The path as text, or NameRefused naming it and the reason when no receiver would accept it.
Result<std::string> entry_text(std::string_view disk) {
  std::string text = is_valid_utf8(disk) ? std::string(disk) : lossy_utf8(disk);
  if (auto problem = entry_path_problem(text)) return fail(err::NameRefused{text, *problem});
  return text;
}

Status within_cap(const PackPlan& plan) {
  if (plan.total > kMaxPayload) return fail(err::PayloadTooLarge{plan.total, kMaxPayload});
  return {};
}

// Sorts a tree's files and empty folders into payload order and gives each its entry path: every
// name is judged first (the first one refused, in that order, is the error), then names that
// read the same once made text get free ones.
Status name_tree(PackPlan& plan, std::vector<std::string> empty) {
  std::sort(plan.files.begin(), plan.files.end(), [](const PlannedFile& a, const PlannedFile& b) {
    return by_components(a.on_disk, b.on_disk);
  });
  std::sort(empty.begin(), empty.end(), by_components);
  bool all_text = true;
  for (const PlannedFile& f : plan.files) {
    auto text = entry_text(f.on_disk);
    if (!text) return fail(text.error());
    all_text = all_text && *text == f.on_disk;
  }
  for (const std::string& d : empty) {
    auto text = entry_text(d);
    if (!text) return fail(text.error());
    all_text = all_text && *text == d;
  }
  if (all_text) {
    // Paths of one folder on disk are distinct already: each entry is its own path.
    plan.folders = std::move(empty);
    return {};
  }
  EntryNames names;
  for (PlannedFile& f : plan.files) {
    std::string entry = names.assign(f.on_disk, *entry_text(f.on_disk), false);
    if (entry != f.on_disk) f.renamed = std::move(entry);
  }
  for (const std::string& d : empty) plan.folders.push_back(names.assign(d, *entry_text(d), true));
  return {};
}

struct Meta {
  std::uint64_t size = 0;
  std::optional<std::uint32_t> mode;
};

// The size and carried mode of a regular file (following links, as reading it would), or why it
// cannot be packed.
Result<Meta> regular_meta(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(io_error_errno(errno, path_text(path)));
  if (S_ISDIR(st.st_mode)) return fail(io_error_errno(EISDIR, path_text(path)));
  if (!S_ISREG(st.st_mode)) return fail(err::Io{path_text(path) + ": not a regular file"});
  return Meta{static_cast<std::uint64_t>(st.st_size), carried_mode(st.st_mode)};
}

void add_size(PackPlan& plan, std::uint64_t size) {
  plan.total = plan.total > UINT64_MAX - size ? UINT64_MAX : plan.total + size;
}

// `file`'s path below `base` as bytes, or none when it does not lie below it.
std::optional<std::string> below(const fs::path& file, const fs::path& base) {
  auto f = components(file);
  const auto b = components(base);
  if (f.size() <= b.size() || !std::equal(b.begin(), b.end(), f.begin())) return std::nullopt;
  std::string rel;
  for (std::size_t i = b.size(); i < f.size(); ++i) {
    if (!rel.empty()) rel += '/';
    rel += f[i].native();
  }
  return rel;
}

}  // namespace

std::optional<std::uint32_t> carried_mode(std::uint32_t st_mode) {
  const std::uint32_t bits = st_mode & 0777;
  if ((bits & 0111) == 0 && (bits & 0644) == 0644) return std::nullopt;
  return bits;
}

Result<PackPlan> plan_tree(const fs::path& folder, std::vector<fs::path> files) try {
  PackPlan plan{PayloadKind::Tree, last_component_text(folder), folder, {}, {}, 0};
  plan.files.reserve(files.size());
  for (const fs::path& f : files) {
    auto rel = below(f, folder);
    if (!rel) {
      // Rare: name the first such file in payload order, as the plan would meet it.
      std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
        return by_components(a.native(), b.native());
      });
      for (const fs::path& g : files)
        if (!below(g, folder)) return fail(err::HostilePath{path_text(g)});
    }
    plan.files.push_back(PlannedFile{std::move(*rel), {}, 0, std::nullopt});
  }
  if (auto ok = name_tree(plan, {}); !ok) return fail(ok.error());
  // Every name is judged before any size is looked at.
  for (PlannedFile& f : plan.files) {
    auto meta = regular_meta(plan.path_of(f));
    if (!meta) return fail(meta.error());
    f.size = meta->size;
    f.mode = meta->mode;
    add_size(plan, f.size);
  }
  if (auto ok = within_cap(plan); !ok) return fail(ok.error());
  return plan;
} catch (const std::bad_alloc&) {
  return fail(io_error_errno(ENOMEM));
}

Result<PlannedFolder> plan_folder(const fs::path& folder, std::span<const std::string> patterns,
                                  std::uint64_t max_entries) try {
  const ExcludeRules rules(patterns);
  auto walked = pack_disk::walk_folder(folder, rules, max_entries);
  if (!walked) return fail(walked.error());
  PackPlan plan{
      PayloadKind::Tree, last_component_text(folder), folder, std::move(walked->files), {},
      walked->total};
  if (auto ok = name_tree(plan, std::move(walked->folders)); !ok) return fail(ok.error());
  if (auto ok = within_cap(plan); !ok) return fail(ok.error());
  return PlannedFolder{std::move(plan), std::move(walked->left_out)};
} catch (const std::bad_alloc&) {
  return fail(io_error_errno(ENOMEM));
}

Result<PackPlan> plan_loose(std::span<const fs::path> paths) try {
  PackPlan plan{PayloadKind::Tree, std::string("files"), {}, {}, {}, 0};
  std::vector<std::string> texts;
  for (const fs::path& path : paths) {
    auto text = entry_text(last_component_text(path).value_or("file.bin"));
    if (!text) return fail(text.error());
    texts.push_back(std::move(*text));
  }
  if (paths.size() > kMaxEntries)
    return fail(err::NameRefused{fmt::format("{} files", paths.size()),
                                 fmt::format("a pack lists at most {}", kMaxEntries)});
  EntryNames names;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto meta = regular_meta(paths[i]);
    if (!meta) return fail(meta.error());
    std::string entry = names.assign(texts[i], texts[i], false);
    plan.files.push_back(PlannedFile{paths[i].native(), std::move(entry), meta->size, meta->mode});
    add_size(plan, meta->size);
  }
  if (auto ok = within_cap(plan); !ok) return fail(ok.error());
  return plan;
} catch (const std::bad_alloc&) {
  return fail(io_error_errno(ENOMEM));
}

Result<PackPlan> plan_file(const fs::path& path) try {
  auto name = last_component_text(path);
  const std::string entry = name.value_or(std::string(entry_file_name(PayloadKind::File)));
  if (auto problem = entry_path_problem(entry)) return fail(err::NameRefused{entry, *problem});
  auto meta = regular_meta(path);
  if (!meta) return fail(meta.error());
  PackPlan plan{PayloadKind::File, std::move(name), {}, {}, {}, meta->size};
  plan.files.push_back(
      PlannedFile{path.native(), *sanitize_relative_path(entry), meta->size, meta->mode});
  if (auto ok = within_cap(plan); !ok) return fail(ok.error());
  return plan;
} catch (const std::bad_alloc&) {
  return fail(io_error_errno(ENOMEM));
}

Result<Pack> pack_planned(const PackPlan& plan, const PackOptions& options) try {
  if (auto ok = within_cap(plan); !ok) return fail(ok.error());
  if (options.cap && plan.total > *options.cap)
    return fail(err::PayloadTooLarge{plan.total, *options.cap});
  std::vector<PackEntry> entries;
  entries.reserve(plan.files.size());
  Bytes payload;
  payload.reserve(static_cast<std::size_t>(plan.total));
  for (const PlannedFile& f : plan.files) {
    const std::uint64_t offset = payload.size();
    auto n = append_file(plan.path_of(f), payload);
    if (!n) return fail(n.error());
    entries.push_back(PackEntry{std::string(f.entry()), *n, offset, f.mode});
  }
  return assemble(plan.kind, plan.name, std::move(entries), payload, options, plan.folders);
} catch (const std::bad_alloc&) {
  return fail(err::Io{fmt::format("not enough memory to pack {} bytes", plan.total)});
}

}  // namespace quillmere
