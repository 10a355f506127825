// inspect: verify a pack completely and show its manifest.

#include <cstdio>

#include "commands.hpp"
#include "quillmere/pack.hpp"
#include "quillmere/pack_file.hpp"

namespace quillmere::cli {

namespace {

// Printed a piece at a time: a manifest of a million entries is never held as text too.
int show_manifest(const Manifest& manifest) {
  Status written;
  auto made = write_manifest_json(manifest, 2, [&](std::string_view piece) {
    if (written) written = write_output("-", as_bytes(json_printable(piece)));
  });
  if (!made) return report(made.error());
  if (written) written = write_output("-", as_bytes(std::string_view("\n")));
  if (!written) return report(written.error());
  return 0;
}

// A pack file: the same checks in the same order, the payload streamed through the decoder and
// the hasher, so memory stays bounded whatever the manifest declares.
int inspect_file(const std::filesystem::path& path) {
  auto pack = PackFile::open(path);
  if (!pack) return report(pack.error());
  if (auto ok = check_entries(pack->manifest()); !ok) return report(ok.error());
  if (auto ok = verify_pack_file(*pack); !ok) return report(ok.error());
  if (const int code = show_manifest(pack->manifest()); code != 0) return code;
  report_file_fingerprint(path);
  return 0;
}

}  // namespace

int cmd_inspect(const Args& args) {
  std::optional<std::string_view> in;
  ArgScanner scan(args);
  while (scan.next()) {
    if (scan.is_option() || in) return usage(kInspectUsage);
    in = scan.current();
  }
  if (!in) return usage(kInspectUsage);
  auto file = pack_file_input(*in);
  if (!file) return report(file.error());
  if (*file) return inspect_file(**file);
  auto bytes = read_pack_input(*in);
  if (!bytes) return report(bytes.error());
  // Every check unpack makes, in the same order: the manifest and its entries before the payload.
  auto view = open_pack(*bytes);
  if (!view) return report(view.error());
  if (auto ok = check_entries(view->manifest); !ok) return report(ok.error());
  if (auto payload = pack_payload(*view); !payload) return report(payload.error());
  if (const int code = show_manifest(view->manifest); code != 0) return code;
  report_fingerprint(*bytes);
  return 0;
}

}  // namespace quillmere::cli
