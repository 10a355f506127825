// unpack: verify a pack and write its files into a folder, never over existing files.

#include <filesystem>

#include "commands.hpp"
#include "quillmere/pack.hpp"
#include "quillmere/pack_file.hpp"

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
  auto file = pack_file_input(*in);
  if (!file) return report(file.error());
  const std::filesystem::path dest(*dir);
  // A pack file is streamed from disk; standard input or a pipe is read whole, within the cap.
  Result<Unpacked> unpacked = fail(err::Io{""});
  if (*file) {
    ProgressBar bar("Unpacking");
    unpacked = unpack_file(**file, dest, {}, [&](std::uint64_t done, std::uint64_t total) {
      if (total >= kUnpackBarFrom) bar.update(done, total);
    });
    bar.finish();
  } else {
    auto bytes = read_pack_input(*in);
    if (!bytes) return report(bytes.error());
    unpacked = unpack_into(*bytes, dest);
  }
  if (!unpacked) return report(unpacked.error());
  report_renamed(*unpacked);
  return 0;
}

}  // namespace quillmere::cli
