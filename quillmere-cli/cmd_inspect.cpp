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
  auto bytes = read_pack_input(*in);
  if (!bytes) return report(bytes.error());
  // Every check unpack makes, in the same order: the manifest and its entries before the payload.
  auto view = open_pack(*bytes);
  if (!view) return report(view.error());
  if (auto ok = check_entries(view->manifest); !ok) return report(ok.error());
  if (auto payload = pack_payload(*view); !payload) return report(payload.error());
  auto json = manifest_to_json(view->manifest, 2);
  if (!json) return report(json.error());
  const std::string shown = json_printable(*json) + "\n";
  if (auto written = write_output("-", as_bytes(shown)); !written) return report(written.error());
  report_fingerprint(*bytes);
  return 0;
}

}  // namespace quillmere::cli
