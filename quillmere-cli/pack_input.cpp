// Packs given to the command line, and what unpacking them did that the user should know.

#include <fmt/format.h>

#include <cstdio>

#include "cli.hpp"
#include "quillmere/fingerprint.hpp"
#include "quillmere/pathsafe.hpp"
#include "quillmere/seal.hpp"

namespace quillmere::cli {

namespace {
constexpr std::size_t kRenamedShown = 10;
}

Result<Bytes> read_pack_input(std::string_view path) {
  auto bytes = read_input(path, {kMaxPackFile, {"QMPK", "QMSL"}});
  if (!bytes) return bytes;
  if (is_sealed(*bytes)) {
    const std::string shown = path == "-" ? std::string("SEALED") : std::string(path);
    return fail(err::Seal{fmt::format(
        "{} is protected with a password; open it first: quillmere-cli unseal {} -o PACK",
        path == "-" ? "standard input" : shown, shown)});
  }
  return bytes;
}

void report_fingerprint(ByteView bytes) {
  if (bytes.size() < 4 || as_chars(bytes.first(4)) != "QMPK") return;
  std::fprintf(stderr, "Fingerprint: %s\n", short_fingerprint(pack_fingerprint(bytes)).c_str());
}

void report_renamed(const Unpacked& unpacked) {
  const auto& renamed = unpacked.renamed;
  for (std::size_t i = 0; i < renamed.size() && i < kRenamedShown; ++i) {
    const auto& [entry, written] = renamed[i];
    const std::string path = sanitize_relative_path(unpacked.manifest.entries[entry].path)
                                 .value_or(unpacked.manifest.entries[entry].path);
    std::fprintf(stderr, "%s was taken: saved as %s\n", printable(path).c_str(),
                 printable(written).c_str());
  }
  if (renamed.size() > kRenamedShown)
    std::fprintf(stderr, "%zu more names were taken and saved under free names\n",
                 renamed.size() - kRenamedShown);
}

}  // namespace quillmere::cli
