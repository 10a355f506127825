// inspect: verify a pack completely and show its manifest.

#include <cstdio>

#include "commands.hpp"
#include "quillmere/pack.hpp"

namespace quillmere::cli {

int cmd_inspect(const Args& args) {
  std::optional<std::string_view> in;
  ArgScanner scan(args);
  while (scan.next()) {
    if (scan.is_option() || in) return usage(kInspectUsage);
    in = scan.current();
  }
  if (!in) return usage(kInspectUsage);
  auto bytes = read_input(*in);
  if (!bytes) return report(bytes.error());
  auto decoded = decode_pack(*bytes);
  if (!decoded) return report(decoded.error());
  auto json = manifest_to_json(decoded->manifest, 2);
  if (!json) return report(json.error());
  json->push_back('\n');
  if (auto written = write_output("-", as_bytes(*json)); !written) return report(written.error());
  return 0;
}

}  // namespace quillmere::cli
