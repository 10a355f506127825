/*
 * Helpers for pack tests: a scratch folder that deletes itself, whole-file write and read, a pack
 * assembled byte by byte from header fields, and seeded payload generators. The file functions
 * throw std::runtime_error when they fail. Both generators draw from std::mt19937_64, so a given
 * length and seed always give the same bytes.
 */
#include "pack_fixtures.hpp"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace quillmere::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // mkdtemp replaces the trailing six X's in place, so the template has to be a writable buffer,
  // which std::string::data() gives from C++17 on.
  std::string templ = (fs::temp_directory_path() / "quillmere-test-XXXXXX").string();
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails; any failure is
  // ignored.
  fs::remove_all(path_, ec);
}

void write_file(const fs::path& path, std::string_view contents) {
  // This overload of create_directories throws std::filesystem::filesystem_error when it cannot
  // create a folder.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  // A single check covers both a failed open and a failed write, because writing to a stream that
  // did not open leaves it failed.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_file(const fs::path& path, ByteView contents) {
  write_file(path,
             std::string_view(reinterpret_cast<const char*>(contents.data()), contents.size()));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Bytes raw_pack(std::string_view manifest_json, ByteView stored, std::uint8_t flags,
               std::uint8_t version) {
  // Header layout: the four magic bytes, version, flags, two zero bytes, then the manifest length
  // as a 32-bit field written by append_le. That makes 12 bytes before the manifest text.
  Bytes out = to_bytes("QMPK");
  out.push_back(version);
  out.push_back(flags);
  out.push_back(0);
  out.push_back(0);
  append_le<std::uint32_t>(out, static_cast<std::uint32_t>(manifest_json.size()));
  append(out, manifest_json);
  append(out, stored);
  return out;
}

Bytes compressible_text(std::size_t len, std::uint64_t seed) {
  static constexpr std::string_view kWords[] = {
      "the",    "pack",   "moves",  "between", "devices", "without", "a",     "network",
      "codes",  "on",     "screen", "paper",   "folder",  "file",    "light", "camera",
      "quiet",  "river",  "stone",  "window",  "morning", "letter",  "of",    "and",
      "winter", "garden", "number", "seventy", "across",  "bridge",  "over",  "field"};
  std::mt19937_64 rng(seed);
  Bytes out;
  // The loop can overshoot len by one word and its separator, at most 8 bytes here, and the extra
  // reserve covers that.
  out.reserve(len + 16);
  while (out.size() < len) {
    append(out, kWords[rng() % std::size(kWords)]);
    out.push_back(rng() % 12 == 0 ? '\n' : ' ');
  }
  // Cutting back to len can split the last word.
  out.resize(len);
  return out;
}

Bytes random_bytes(std::size_t len, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  Bytes out(len);
  // Each 64-bit draw fills eight bytes, lowest byte first. For len 10 there are two draws, and
  // only the two low bytes of the second are used.
  for (std::size_t i = 0; i < len; i += 8) {
    const std::uint64_t v = rng();
    for (std::size_t j = 0; j < 8 && i + j < len; ++j)
      out[i + j] = static_cast<std::uint8_t>(v >> (8 * j));
  }
  return out;
}

}  // namespace quillmere::testing
