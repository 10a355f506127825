#pragma once
// Small helpers shared by the fuzz targets.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

#include "quillmere/bytes.hpp"
#include "quillmere/compress.hpp"
#include "quillmere/hash.hpp"
#include "quillmere/pack.hpp"

namespace quillmere::fuzz {

// A property the target checks failed: abort so libFuzzer keeps the input as a crash.
[[noreturn]] inline void broken(const char* what) {
  std::fprintf(stderr, "fuzz property broken: %s\n", what);
  std::abort();
}

inline void check(bool ok, const char* what) {
  if (!ok) broken(what);
}

// A pack's digest cannot be forged by mutation, so the pack targets put the right digest of
// whatever payload the input carries into its manifest before parsing. Only the 64 hexadecimal
// digits after "hash_blake3":" are replaced, so every length in the input stays as it was and
// every other check still sees the fuzzer's bytes.
inline void repair_pack_digest(Bytes& pack) {
  if (pack.size() < kPackHeaderLen) return;
  const std::uint64_t manifest_len = load_le<std::uint32_t>(pack.data() + 8);
  if (kPackHeaderLen + manifest_len > pack.size()) return;
  const std::string_view manifest = as_chars(ByteView(pack).subspan(kPackHeaderLen, manifest_len));
  constexpr std::string_view key = "\"hash_blake3\":\"";
  const std::size_t at = manifest.find(key);
  if (at == std::string_view::npos || at + key.size() + 64 > manifest.size()) return;
  const ByteView stored = ByteView(pack).subspan(kPackHeaderLen + manifest_len);
  std::string hex;
  if ((pack[5] & 1) != 0) {
    // Bounded, so a hostile frame costs the harness no more than it costs the parser.
    auto plain = zstd_decompress(stored, 1 << 22);
    if (!plain) return;
    hex = blake3_hex(*plain);
  } else {
    hex = blake3_hex(stored);
  }
  std::copy(hex.begin(), hex.end(), pack.begin() + kPackHeaderLen + at + key.size());
}

// A folder of its own, removed when the process ends: in memory (/dev/shm) unless TMPDIR says
// otherwise, because a target that writes files runs over ten times faster there than on disk.
class ScratchDir {
 public:
  ScratchDir() {
    std::filesystem::path base = "/dev/shm";
    if (std::getenv("TMPDIR") != nullptr || ::access(base.c_str(), W_OK) != 0)
      base = std::filesystem::temp_directory_path();
    std::string templ = (base / "qm-fuzz-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) broken("mkdtemp");
    path_ = templ;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace quillmere::fuzz
