#include "quillmere/selection.hpp"

#include <fmt/format.h>

#include <new>

#include "quillmere/exclude.hpp"
#include "quillmere/pathsafe.hpp"
#include "quillmere/text.hpp"

namespace quillmere {

namespace fs = std::filesystem;

namespace {

constexpr PackOptions kSendOptions{std::nullopt, Compression::Auto};

bool left_out(std::string_view name, std::span<const std::string> excludes) {
  return is_excluded_name(name) || is_extra_excluded(name, excludes);
}

// The walk shared by count_tree and pack_tree_filtered: `file` for each regular file, `skip`
// for each entry left out or unreadable. Devices, sockets and pipes are neither.
template <typename OnFile, typename OnSkip>
void walk(const fs::path& folder, std::span<const std::string> excludes, OnFile&& file,
          OnSkip&& skip) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& entry = it->path();
    if (left_out(lossy_utf8(entry.filename().native()), excludes)) {
      skip();
      continue;
    }
    std::error_code meta_ec;
    const fs::file_status st = fs::symlink_status(entry, meta_ec);
    if (meta_ec || st.type() == fs::file_type::symlink)
      skip();
    else if (st.type() == fs::file_type::directory)
      walk(entry, excludes, file, skip);
    else if (st.type() == fs::file_type::regular)
      file(entry);
  }
}

Result<SelectionPack> pack_folder(const fs::path& folder, std::span<const std::string> excludes) {
  const TreeCount count = count_tree(folder, excludes);
  Result<Pack> pack =
      has_extra_excludes(excludes)
          ? pack_tree_files(folder, pack_tree_filtered(folder, excludes), kSendOptions)
          : pack_path(folder, PayloadKind::Tree, kSendOptions);
  if (!pack) return fail(pack.error());
  return SelectionPack{std::move(*pack), last_component_text(folder).value_or("Folder"),
                       count.files, count.skipped};
}

// Several loose paths (or one that is neither folder nor file): each read as one file.
Result<SelectionPack> pack_loose_files(std::span<const fs::path> paths,
                                       std::span<const std::string> excludes) {
  std::vector<PackEntry> entries;
  Bytes payload;
  for (const fs::path& path : paths) {
    const std::string name = last_component_text(path).value_or("file.bin");
    if (left_out(name, excludes)) continue;
    // Read as a file whatever it is, so a folder among the paths fails as it should.
    const std::uint64_t offset = payload.size();
    auto size = append_file(path, payload);
    if (!size) return fail(size.error());
    auto clean = sanitize_relative_path(name);
    if (!clean) return fail(clean.error());
    entries.push_back(PackEntry{std::move(*clean), *size, offset});
  }
  const std::uint64_t count = entries.size();
  auto pack = assemble(PayloadKind::Tree, "files", std::move(entries), payload, kSendOptions);
  if (!pack) return fail(pack.error());
  return SelectionPack{std::move(*pack), fmt::format("{} files", count), count, 0};
}

}  // namespace

TreeCount count_tree(const fs::path& folder, std::span<const std::string> excludes) {
  TreeCount count;
  walk(
      folder, excludes, [&](const fs::path&) { ++count.files; }, [&] { ++count.skipped; });
  return count;
}

std::vector<fs::path> pack_tree_filtered(const fs::path& folder,
                                         std::span<const std::string> excludes) {
  std::vector<fs::path> files;
  walk(
      folder, excludes, [&](const fs::path& f) { files.push_back(f); }, [] {});
  return files;
}

Result<SelectionPack> pack_send_paths(std::span<const fs::path> paths, bool single_folder,
                                      std::span<const std::string> excludes) try {
  if (paths.empty()) return fail(err::NothingSelected{});
  std::error_code ec;
  if (single_folder || (paths.size() == 1 && fs::is_directory(paths[0], ec)))
    return pack_folder(paths[0], excludes);
  if (paths.size() == 1 && fs::is_regular_file(paths[0], ec)) {
    auto pack = pack_path(paths[0], PayloadKind::File, kSendOptions);
    if (!pack) return fail(pack.error());
    return SelectionPack{std::move(*pack), last_component_text(paths[0]).value_or("File"), 1, 0};
  }
  return pack_loose_files(paths, excludes);
} catch (const std::bad_alloc&) {
  return fail(io_error_errno(ENOMEM));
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
