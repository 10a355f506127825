/*
 * Turns the paths picked for sending into a SelectionPlan holding a pack plan, a title, a file
 * count, a skipped count and what was left out, and packs it. plan_send_paths chooses between a
 * whole folder tree, one file, or loose files filtered by exclude rules. pack_send_plan then packs
 * that plan and carries the title and counts along, and pack_send_paths runs the two in that
 * order. paste_kind separately guesses what kind of text was pasted.
 */
#include "quillmere/selection.hpp"

#include <fmt/format.h>

#include <new>

#include "quillmere/exclude.hpp"
#include "quillmere/text.hpp"

namespace quillmere {

namespace fs = std::filesystem;

namespace {

// Every send packs with no value for the first option and with compression chosen automatically.
constexpr PackOptions kSendOptions{std::nullopt, Compression::Auto};

using Planned = Result<SelectionPlan>;

// The title falls back to "Folder" when the folder's last component has no text.
Planned plan_tree_of(const fs::path& folder, std::span<const std::string> excludes) {
  auto planned = plan_folder(folder, excludes);
  if (!planned) return fail(planned.error());
  const std::uint64_t files = planned->plan.files.size();
  const std::uint64_t skipped = planned->left_out.items;
  return SelectionPlan{std::move(planned->plan), last_component_text(folder).value_or("Folder"),
                       files, skipped, std::move(planned->left_out)};
}

// Several loose paths (or one that is neither folder nor file): each taken as one file, so a
// folder among them fails as it should. Names the rules leave out are left out and said.
Planned plan_loose_files(std::span<const fs::path> paths, std::span<const std::string> excludes) {
  const ExcludeRules rules(excludes);
  std::vector<fs::path> kept;
  LeftOut left_out;
  for (const fs::path& path : paths) {
    const std::string name = last_component_text(path).value_or("file.bin");
    // A dropped name is still recorded in left_out, so the caller can say what was not sent.
    if (is_excluded_name(name) || rules.leaves_out(name, false))
      left_out.add_name(name);
    else
      kept.push_back(path);
  }
  auto plan = plan_loose(kept);
  if (!plan) return fail(plan.error());
  const std::uint64_t count = plan->files.size();
  // The title counts only kept files: three paths with one excluded gives "2 files". Skipped stays
  // 0 here, while the dropped names travel in left_out.
  return SelectionPlan{std::move(*plan), fmt::format("{} files", count), count, 0,
                       std::move(left_out)};
}

}  // namespace

Result<SelectionPlan> plan_send_paths(std::span<const fs::path> paths, bool single_folder,
                                      std::span<const std::string> excludes) try {
  if (paths.empty()) return fail(err::NothingSelected{});
  std::error_code ec;
  // A link given alone is refused, as pack_path refuses it.
  if ((single_folder || paths.size() == 1) && fs::is_symlink(paths[0], ec))
    return fail(link_not_sent(paths[0]));
  // With single_folder set, only paths[0] is planned, whatever else was given.
  if (single_folder || (paths.size() == 1 && fs::is_directory(paths[0], ec)))
    return plan_tree_of(paths[0], excludes);
  if (paths.size() == 1 && fs::is_regular_file(paths[0], ec)) {
    auto plan = plan_file(paths[0]);
    if (!plan) return fail(plan.error());
    return SelectionPlan{
        std::move(*plan), last_component_text(paths[0]).value_or("File"), 1, 0, {}};
  }
  // Reached with several paths, or with one that is neither a folder nor a regular file.
  return plan_loose_files(paths, excludes);
} catch (const std::bad_alloc&) {
  return fail(io_error_errno(ENOMEM));
}

Result<SelectionPack> pack_send_plan(const SelectionPlan& plan) {
  auto pack = pack_planned(plan.plan, kSendOptions);
  if (!pack) return fail(pack.error());
  return SelectionPack{std::move(*pack), plan.title, plan.file_count, plan.skipped, plan.left_out};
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
  // `start <= size` lets a last line without a newline be read; after it, start becomes size+1 and
  // the loop stops. The loop also stops at the first line that is not a link.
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
