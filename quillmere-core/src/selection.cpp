#include "quillmere/selection.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <new>

#include "quillmere/exclude.hpp"
#include "quillmere/text.hpp"

namespace quillmere {

namespace fs = std::filesystem;

namespace {

constexpr PackOptions kSendOptions{std::nullopt, Compression::Auto};

bool left_out(std::string_view name, std::span<const std::string> excludes) {
  return is_excluded_name(name) || is_extra_excluded(name, excludes);
}

// The one walk behind planning, count_tree and pack_tree_filtered: `file(path, size)` for each
// regular file, `skip()` for each entry left out or unreadable; devices, sockets and pipes are
// neither. The listing gives each entry's type where the file system keeps it, so a file costs
// one look at its metadata (for its size) and a folder none. `strict`: a folder that cannot be
// listed fails the walk, as collect_files does, instead of being passed over.
template <typename OnFile, typename OnSkip>
Status walk(const fs::path& folder, std::span<const std::string> excludes, bool strict,
            OnFile&& file, OnSkip&& skip) {
  auto failed = [&](const std::error_code& ec) -> Status {
    if (!strict) return {};
    return fail(io_error(ec, lossy_utf8(folder.native())));
  };
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return failed(ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return failed(ec);
    const fs::directory_entry& entry = *it;
    if (left_out(lossy_utf8(entry.path().filename().native()), excludes)) {
      skip();
      continue;
    }
    std::error_code meta_ec;
    if (entry.is_symlink(meta_ec) || meta_ec) {
      skip();
    } else if (entry.is_directory(meta_ec)) {
      if (auto ok = walk(entry.path(), excludes, strict, file, skip); !ok) return ok;
    } else if (meta_ec) {
      skip();
    } else if (entry.is_regular_file(meta_ec)) {
      struct stat st {};
      if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        skip();  // gone or replaced since it was listed
      else
        file(entry.path(), static_cast<std::uint64_t>(st.st_size));
    }
  }
  if (ec) return failed(ec);
  return {};
}

using Planned = Result<SelectionPlan>;

Planned plan_folder(const fs::path& folder, std::span<const std::string> excludes) {
  TreeCount count;
  std::vector<FoundFile> files;
  // Without patterns of the user's, an unreadable folder fails the send as packing would;
  // with them, what cannot be listed is left out and counted.
  auto walked = walk(
      folder, excludes, !has_extra_excludes(excludes),
      [&](const fs::path& f, std::uint64_t size) {
        ++count.files;
        files.push_back(FoundFile{f, size});
      },
      [&] { ++count.skipped; });
  if (!walked) return fail(walked.error());
  auto plan = plan_tree(folder, std::move(files));
  if (!plan) return fail(plan.error());
  return SelectionPlan{std::move(*plan), last_component_text(folder).value_or("Folder"),
                       count.files, count.skipped};
}

// Several loose paths (or one that is neither folder nor file): each taken as one file, so a
// folder among them fails as it should.
Planned plan_loose_files(std::span<const fs::path> paths, std::span<const std::string> excludes) {
  std::vector<fs::path> kept;
  for (const fs::path& path : paths)
    if (!left_out(last_component_text(path).value_or("file.bin"), excludes)) kept.push_back(path);
  auto plan = plan_loose(kept);
  if (!plan) return fail(plan.error());
  const std::uint64_t count = plan->files.size();
  return SelectionPlan{std::move(*plan), fmt::format("{} files", count), count, 0};
}

}  // namespace

TreeCount count_tree(const fs::path& folder, std::span<const std::string> excludes) {
  TreeCount count;
  (void)walk(
      folder, excludes, false, [&](const fs::path&, std::uint64_t) { ++count.files; },
      [&] { ++count.skipped; });
  return count;
}

std::vector<fs::path> pack_tree_filtered(const fs::path& folder,
                                         std::span<const std::string> excludes) {
  std::vector<fs::path> files;
  (void)walk(
      folder, excludes, false, [&](const fs::path& f, std::uint64_t) { files.push_back(f); },
      [] {});
  return files;
}

Result<SelectionPlan> plan_send_paths(std::span<const fs::path> paths, bool single_folder,
                                      std::span<const std::string> excludes) try {
  if (paths.empty()) return fail(err::NothingSelected{});
  std::error_code ec;
  // A link given alone is refused, as pack_path refuses it.
  if ((single_folder || paths.size() == 1) && fs::is_symlink(paths[0], ec))
    return fail(link_not_sent(paths[0]));
  if (single_folder || (paths.size() == 1 && fs::is_directory(paths[0], ec)))
    return plan_folder(paths[0], excludes);
  if (paths.size() == 1 && fs::is_regular_file(paths[0], ec)) {
    auto plan = plan_file(paths[0]);
    if (!plan) return fail(plan.error());
    return SelectionPlan{std::move(*plan), last_component_text(paths[0]).value_or("File"), 1, 0};
  }
  return plan_loose_files(paths, excludes);
} catch (const std::bad_alloc&) {
  return fail(io_error_errno(ENOMEM));
}

Result<SelectionPack> pack_send_plan(const SelectionPlan& plan) {
  auto pack = pack_planned(plan.plan, kSendOptions);
  if (!pack) return fail(pack.error());
  return SelectionPack{std::move(*pack), plan.title, plan.file_count, plan.skipped};
}

Result<SelectionPack> pack_send_paths(std::span<const fs::path> paths, bool single_folder,
                                      std::span<const std::string> excludes) {
  auto plan = plan_send_paths(paths, single_folder, excludes);
  if (!plan) return fail(plan.error());
  return pack_send_plan(*plan);
}

std::optional<PayloadKind> paste_kind(std::string_view text) {
  const std::string_view trimmed = trim_ws(text);
  if (trimmed.empty()) return std::nullopt;
  bool links = true;
  std::size_t start = 0;
  while (links && start <= trimmed.size()) {
    std::size_t end = trimmed.find('\n', start);
    if (end == std::string_view::npos) end = trimmed.size();
    const std::string_view line = trim_ws(trimmed.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    links =
        line.starts_with("http://") || line.starts_with("https://") || line.starts_with("mailto:");
  }
  if (links) return PayloadKind::TextUriList;
  if (trimmed.find("```") != std::string_view::npos || trimmed.starts_with('#') ||
      trimmed.find("](") != std::string_view::npos)
    return PayloadKind::TextMarkdown;
  return PayloadKind::TextPlain;
}

}  // namespace quillmere
