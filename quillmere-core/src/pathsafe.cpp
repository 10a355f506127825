#include "quillmere/pathsafe.hpp"

#include <algorithm>

namespace quillmere {

Result<std::string> sanitize_relative_path(std::string_view raw) {
  auto hostile = [&] { return fail(err::HostilePath{std::string(raw)}); };
  if (raw.empty() || raw.find('\0') != std::string_view::npos) return hostile();
  std::string path(raw);
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.front() == '/' || (path.size() >= 2 && path[1] == ':')) return hostile();

  std::string out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string_view seg = std::string_view(path).substr(start, end - start);
    start = end + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == ".." || seg.find(':') != std::string_view::npos) return hostile();
    if (!out.empty()) out.push_back('/');
    out.append(seg);
  }
  if (out.empty()) return hostile();
  return out;
}

}  // namespace quillmere
