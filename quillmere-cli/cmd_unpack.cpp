// unpack: verify a pack and write its files into a folder, never over existing files.

#include <filesystem>

#include "commands.hpp"
#include "quillmere/pack.hpp"

namespace quillmere::cli {

int cmd_unpack(const Args& args) {
  std::optional<std::string_view> in, dir;
  ArgScanner scan(args);
  while (scan.next()) {
    if (scan.is_option()) {
      if (!scan.is("-d") || dir) return usage(kUnpackUsage);
      dir = scan.value();
      if (!dir) return usage(kUnpackUsage);
    } else {
      if (in) return usage(kUnpackUsage);
      in = scan.current();
    }
  }
  if (!in || !dir) return usage(kUnpackUsage);
  auto bytes = read_pack_input(*in);
  if (!bytes) return report(bytes.error());
  auto unpacked = unpack_into(*bytes, std::filesystem::path(*dir));
  if (!unpacked) return report(unpacked.error());
  report_renamed(*unpacked);
  return 0;
}

}  // namespace quillmere::cli
