// Packs given to the command line, and what unpacking them did that the user should know.

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli.hpp"
#include "quillmere/fingerprint.hpp"
#include "quillmere/left_out.hpp"
#include "quillmere/pack_file.hpp"
#include "quillmere/pack_stream.hpp"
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

Result<std::optional<std::filesystem::path>> pack_file_input(std::string_view path) {
  if (path == "-") return std::nullopt;
  const std::string name(path);
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;  // read_pack_input says why
  struct stat st {};
  std::uint8_t head[4] = {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const ssize_t n = regular ? ::pread(fd, head, sizeof head, 0) : 0;
  ::close(fd);
  // Only what is plainly a pack file within the cap is streamed; anything else (sealed, too
  // large, a file of the kernel that says it is empty) goes through read_pack_input and its
  // messages.
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (!regular || size < kPackHeaderLen || size > kMaxPackFile ||
      n != static_cast<ssize_t>(sizeof head) || std::memcmp(head, "QMPK", 4) != 0)
    return std::nullopt;
  return std::optional<std::filesystem::path>(name);
}

void report_file_fingerprint(const std::filesystem::path& path) {
  if (auto fp = file_fingerprint(path))
    std::fprintf(stderr, "Fingerprint: %s\n", short_fingerprint(*fp).c_str());
}

void report_fingerprint(ByteView bytes) {
  if (bytes.size() < 4 || as_chars(bytes.first(4)) != "QMPK") return;
  std::fprintf(stderr, "Fingerprint: %s\n", short_fingerprint(pack_fingerprint(bytes)).c_str());
}

void report_left_out(const LeftOut& left_out) {
  const std::string text = describe(left_out);
  if (!text.empty()) std::fprintf(stderr, "left out: %s\n", printable(text).c_str());
}

std::uint64_t stream_above() {
  // Lets tests take the streamed way with small selections.
  if (const char* above = std::getenv("QUILLMERE_STREAM_ABOVE"))
    return std::strtoull(above, nullptr, 10);
  return kStreamAbove;
}

void report_renamed(const Unpacked& unpacked) {
  const auto& renamed = unpacked.renamed;
  const auto& by_case = unpacked.case_clashes;
  for (std::size_t i = 0; i < renamed.size() && i < kRenamedShown; ++i) {
    const auto& [entry, written] = renamed[i];
    const std::string path = sanitize_relative_path(unpacked.manifest.entries[entry].path)
                                 .value_or(unpacked.manifest.entries[entry].path);
    // Names that differ only in letter case would be one file on a disk that ignores case.
    const bool case_only = std::binary_search(by_case.begin(), by_case.end(), entry);
    std::fprintf(stderr, "%s %s: saved as %s\n", printable(path).c_str(),
                 case_only ? "differs only in letter case from another entry" : "was taken",
                 printable(written).c_str());
  }
  if (renamed.size() > kRenamedShown)
    std::fprintf(stderr, "%zu more names were taken and saved under free names\n",
                 renamed.size() - kRenamedShown);
}

}  // namespace quillmere::cli
