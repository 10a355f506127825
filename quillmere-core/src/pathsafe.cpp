/*
 * Checks an entry path from a pack before it is used on disk. The path is split at "/", empty and
 * "." pieces are dropped, and the rest are rejoined with single slashes. A path is refused when it
 * holds a NUL, starts at the root, is too long, or has a piece that is "..", holds ":", climbs
 * when "\" is read as a separator, or is too long. check yields either the normalised path or the
 * reason for refusal. sanitize_relative_path turns a reason into a HostilePath error, and
 * entry_path_problem returns only the reason.
 */
#include "quillmere/pathsafe.hpp"

#include <fmt/format.h>

#include <variant>

namespace quillmere {

namespace {

// How many bytes of an overlong path are kept in the error.
constexpr std::size_t kShownBytes = 120;

// A name read with "\" as a separator too: none of its pieces may climb, and it may not start
// at the root.
bool climbs_with_backslashes(std::string_view seg) {
  // The caller never passes an empty piece, so front() always has a byte to read.
  if (seg.front() == '\\') return true;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = seg.find('\\', start);
    // Read with "\" as a separator, "a\..\b" yields the piece "..", so it is refused. substr with
    // npos takes the rest of the piece.
    if (seg.substr(start, end == std::string_view::npos ? end : end - start) == "..") return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

// The normalised path, or the reason it is refused.
std::variant<std::string, std::string> check(std::string_view path) {
  using R = std::variant<std::string, std::string>;
  auto refused = [](std::string why) { return R(std::in_place_index<1>, std::move(why)); };
  if (path.empty()) return refused("an empty path");
  if (path.find('\0') != std::string_view::npos) return refused("a name holding a NUL byte");
  if (path.front() == '/') return refused("a path starting at the root");
  if (path.size() > kMaxEntryPath)
    return refused(fmt::format("a path longer than {} bytes", kMaxEntryPath));

  std::string out;
  std::size_t start = 0;
  // The <= also handles the piece after the last slash. "a//./b/" becomes "a/b".
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view seg = path.substr(start, end - start);
    start = end + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") return refused("a name \"..\", which climbs out of the folder");
    if (seg.find(':') != std::string_view::npos)
      return refused("a receiver refuses names holding \":\"");
    if (climbs_with_backslashes(seg))
      return refused("a name that climbs out of the folder where \"\\\" separates folders");
    if (seg.size() > kMaxEntryName)
      return refused(fmt::format("a name longer than {} bytes", kMaxEntryName));
    if (!out.empty()) out.push_back('/');
    out.append(seg);
  }
  // A path made only of slashes and dots, such as "./", leaves nothing to name.
  if (out.empty()) return refused("a path that names no file");
  return R(std::in_place_index<0>, std::move(out));
}

}  // namespace

Result<std::string> sanitize_relative_path(std::string_view raw) {
  auto checked = check(raw);
  if (checked.index() == 0) return std::get<0>(std::move(checked));
  std::string reason = std::get<1>(std::move(checked));
  // A path within the limit is shown whole in the error.
  if (raw.size() <= kMaxEntryPath)
    return fail(err::HostilePath{std::string(raw), std::move(reason)});
  // A path longer than any that may travel is not carried whole; cut at a character boundary.
  std::size_t cut = kShownBytes;
  while (cut > 0 && (static_cast<unsigned char>(raw[cut]) & 0xC0) == 0x80) --cut;
  return fail(err::HostilePath{fmt::format("{}\u2026 ({} bytes)", raw.substr(0, cut), raw.size()),
                               std::move(reason)});
}

// nullopt means the path is accepted.
std::optional<std::string> entry_path_problem(std::string_view raw) {
  auto checked = check(raw);
  if (checked.index() == 0) return std::nullopt;
  return std::get<1>(std::move(checked));
}

}  // namespace quillmere
