// Planning a pack from disk: entry names and sizes, judged before any file is read.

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

namespace quillmere {

namespace fs = std::filesystem;

namespace {

using pack_disk::components;
using pack_disk::path_text;

// `file`'s components below `base`, or none when it does not lie below it.
std::optional<std::vector<fs::path>> components_below(const fs::path& file, const fs::path& base) {
  auto f = components(file);
  const auto b = components(base);
  if (f.size() <= b.size() || !std::equal(b.begin(), b.end(), f.begin())) return std::nullopt;
  f.erase(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(b.size()));
  return f;
}

bool by_components(const fs::path& a, const fs::path& b) {
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(),
      [](const fs::path& x, const fs::path& y) { return x.native() < y.native(); });
}

std::string join(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

// Gives every file an entry path no other entry has, and never a path that is a file for one
// entry and a folder for another. A folder on disk keeps the one name it was given for all the
// files below it.
class EntryNames {
 public:
  // `parts`: the file's path below the packed folder as on disk; `texts`: the same as text.
  std::string assign(const std::vector<fs::path>& parts, const std::vector<std::string>& texts) {
    std::string folder, raw;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      raw += parts[i].native();
      raw += '/';
      auto known = folders_.find(raw);
      if (known == folders_.end())
        known = folders_.emplace(raw, claim(folder, texts[i], true)).first;
      folder = known->second;
    }
    return claim(folder, texts.back(), false);
  }

 private:
  std::string claim(const std::string& folder, const std::string& name, bool is_folder) {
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

// The entry path as text, one name per part, or NameRefused naming the path and the reason when
// no receiver would accept it.
Result<std::vector<std::string>> entry_texts(const std::vector<fs::path>& parts) {
  std::vector<std::string> texts;
  std::string whole;
  for (const fs::path& p : parts) {
    texts.push_back(path_text(p));
    whole = join(whole, texts.back());
  }
  if (auto problem = entry_path_problem(whole)) return fail(err::NameRefused{whole, *problem});
  return texts;
}

// The size of a regular file (following links, as reading it would), or why it cannot be packed.
Result<std::uint64_t> regular_size(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(io_error_errno(errno, path_text(path)));
  if (S_ISDIR(st.st_mode)) return fail(io_error_errno(EISDIR, path_text(path)));
  if (!S_ISREG(st.st_mode)) return fail(err::Io{path_text(path) + ": not a regular file"});
  return static_cast<std::uint64_t>(st.st_size);
}

Status add(PackPlan& plan, fs::path source, std::string entry) {
  auto size = regular_size(source);
  if (!size) return fail(size.error());
  plan.total = plan.total > UINT64_MAX - *size ? UINT64_MAX : plan.total + *size;
  plan.files.push_back(PlannedFile{std::move(source), std::move(entry), *size});
  return {};
}

}  // namespace

namespace {

// The plan of a tree from its files' paths below the folder; `size_of(i)` gives the i-th file's
// size and is asked only once every name has been judged.
template <typename SizeOf>
Result<PackPlan> plan_tree_of(const fs::path& folder, const std::vector<fs::path>& files,
                              SizeOf&& size_of) {
  std::vector<std::vector<fs::path>> parts(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    auto below = components_below(files[i], folder);
    if (!below) {
      // Rare: name the first such file in payload order, as the plan would meet it.
      std::vector<fs::path> sorted = files;
      std::stable_sort(sorted.begin(), sorted.end(), by_components);
      for (const fs::path& f : sorted)
        if (!components_below(f, folder)) return fail(err::HostilePath{path_text(f)});
    }
    parts[i] = std::move(*below);
  }
  // Sorted on the components split once, not on paths split again for every comparison.
  std::vector<std::size_t> order(files.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::lexicographical_compare(
        parts[a].begin(), parts[a].end(), parts[b].begin(), parts[b].end(),
        [](const fs::path& x, const fs::path& y) { return x.native() < y.native(); });
  });
  PackPlan plan{PayloadKind::Tree, last_component_text(folder), {}, 0};
  plan.files.reserve(files.size());
  std::vector<std::vector<std::string>> texts;
  texts.reserve(files.size());
  // Every name is judged before any size is looked at.
  for (const std::size_t i : order) {
    auto text = entry_texts(parts[i]);
    if (!text) return fail(text.error());
    texts.push_back(std::move(*text));
  }
  EntryNames names;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::size_t i = order[k];
    Result<std::uint64_t> size = size_of(i);
    if (!size) return fail(size.error());
    plan.total = plan.total > UINT64_MAX - *size ? UINT64_MAX : plan.total + *size;
    plan.files.push_back(PlannedFile{files[i], names.assign(parts[i], texts[k]), *size});
  }
  return plan;
}

}  // namespace

Result<PackPlan> plan_tree(const fs::path& folder, std::vector<fs::path> files) try {
  return plan_tree_of(folder, files, [&](std::size_t i) { return regular_size(files[i]); });
} catch (const std::bad_alloc&) {
  return fail(io_error_errno(ENOMEM));
}

Result<PackPlan> plan_tree(const fs::path& folder, std::vector<FoundFile> found) try {
  std::vector<fs::path> files;
  files.reserve(found.size());
  for (FoundFile& f : found) files.push_back(std::move(f.path));
  return plan_tree_of(folder, files,
                      [&](std::size_t i) -> Result<std::uint64_t> { return found[i].size; });
} catch (const std::bad_alloc&) {
  return fail(io_error_errno(ENOMEM));
}

Result<PackPlan> plan_loose(std::span<const fs::path> paths) try {
  PackPlan plan{PayloadKind::Tree, std::string("files"), {}, 0};
  std::vector<std::string> texts;
  for (const fs::path& path : paths) {
    auto text = entry_texts({last_component_text(path).value_or("file.bin")});
    if (!text) return fail(text.error());
    texts.push_back(std::move(text->front()));
  }
  EntryNames names;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (auto ok = add(plan, paths[i], names.assign({fs::path()}, {texts[i]})); !ok)
      return fail(ok.error());
  }
  return plan;
} catch (const std::bad_alloc&) {
  return fail(io_error_errno(ENOMEM));
}

Result<PackPlan> plan_file(const fs::path& path) try {
  auto name = last_component_text(path);
  const std::string entry = name.value_or(std::string(entry_file_name(PayloadKind::File)));
  if (auto problem = entry_path_problem(entry)) return fail(err::NameRefused{entry, *problem});
  PackPlan plan{PayloadKind::File, std::move(name), {}, 0};
  if (auto ok = add(plan, path, *sanitize_relative_path(entry)); !ok) return fail(ok.error());
  return plan;
} catch (const std::bad_alloc&) {
  return fail(io_error_errno(ENOMEM));
}

Result<Pack> pack_planned(const PackPlan& plan, const PackOptions& options) try {
  if (plan.total > kMaxPayload) return fail(err::PayloadTooLarge{plan.total, kMaxPayload});
  if (options.cap && plan.total > *options.cap)
    return fail(err::PayloadTooLarge{plan.total, *options.cap});
  std::vector<PackEntry> entries;
  entries.reserve(plan.files.size());
  Bytes payload;
  payload.reserve(static_cast<std::size_t>(plan.total));
  for (const PlannedFile& f : plan.files) {
    const std::uint64_t offset = payload.size();
    auto n = append_file(f.source, payload);
    if (!n) return fail(n.error());
    entries.push_back(PackEntry{f.entry, *n, offset});
  }
  return assemble(plan.kind, plan.name, std::move(entries), payload, options);
} catch (const std::bad_alloc&) {
  return fail(err::Io{fmt::format("not enough memory to pack {} bytes", plan.total)});
}

}  // namespace quillmere
