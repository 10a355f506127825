/*
 * Tests the BLAKE3 implementation in plain, keyed and derive-key modes, on every compression path
 * this CPU offers. Results are checked against the official vector file, the one-shot helpers,
 * incremental updates split at many points, and the output of the b3sum program. make_hasher
 * forces a path through the implementation's Access hook, so each path is checked on its own
 * rather than only the one chosen automatically.
 */
#include "quillmere/hash.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "../src/hash/blake3_impl.hpp"
#include "shell.hpp"

using namespace quillmere;
namespace b3 = quillmere::blake3_detail;

namespace {

enum class Mode { kHash, kKeyed, kDeriveKey };

// Holds the vector file once parsed. The key string becomes 32 raw bytes, and each case keeps its
// three expected hex outputs in Mode order.
struct Vectors {
  std::array<std::uint8_t, 32> key{};
  std::string context;
  struct Case {
    std::size_t input_len;
    std::string hex[3];  // indexed by Mode
  };
  std::vector<Case> cases;
};

const Vectors& vectors() {
  static const Vectors v = [] {
    std::ifstream in(std::string(QM_DATA_DIR) + "/blake3-test-vectors.json");
    auto j = nlohmann::json::parse(in);
    Vectors v;
    std::string key = j.at("key");
    // Any key length other than 32 throws from the static initializer, so every test that uses the
    // vectors fails.
    if (key.size() != v.key.size()) throw std::runtime_error("test vector key is not 32 bytes");
    std::copy(key.begin(), key.end(), v.key.begin());
    v.context = j.at("context_string");
    for (const auto& c : j.at("cases")) {
      v.cases.push_back(
          {c.at("input_len"), {c.at("hash"), c.at("keyed_hash"), c.at("derive_key")}});
    }
    return v;
  }();
  return v;
}

// The vector cases store only a length, so the input is rebuilt from this pattern: byte i is i mod
// 251.
Bytes pattern_input(std::size_t len) {
  Bytes b(len);
  for (std::size_t i = 0; i < len; ++i) b[i] = static_cast<std::uint8_t>(i % 251);
  return b;
}

// Picks the mode's constructor, then forces the compression path so results cannot come from a
// different one.
Blake3 make_hasher(Mode mode, b3::Path path) {
  Blake3 h = mode == Mode::kHash    ? Blake3()
             : mode == Mode::kKeyed ? Blake3::keyed(vectors().key)
                                    : Blake3::derive_key(vectors().context);
  b3::Access::set_path(h, path);
  return h;
}

// Asks finalize for len bytes of output, which may exceed 32 (extended output). The hasher is left
// unchanged.
std::string out_hex(const Blake3& h, std::size_t len) {
  Bytes out(len);
  h.finalize(out);
  return to_hex(out);
}

// Keeps only the paths this CPU and build can run. The portable path is listed first.
std::vector<b3::Path> available_paths() {
  std::vector<b3::Path> paths;
  for (auto p :
       {b3::Path::kPortable, b3::Path::kSse41, b3::Path::kAvx2, b3::Path::kAvx512, b3::Path::kNeon})
    if (b3::path_available(p)) paths.push_back(p);
  return paths;
}

std::string path_name(b3::Path p) {
  switch (p) {
    case b3::Path::kPortable:
      return "portable";
    case b3::Path::kSse41:
      return "sse4.1";
    case b3::Path::kAvx2:
      return "avx2";
    case b3::Path::kAvx512:
      return "avx512";
    case b3::Path::kNeon:
      return "neon";
  }
  // Reached only for a value outside the enum.
  return "?";
}

constexpr Mode kModes[] = {Mode::kHash, Mode::kKeyed, Mode::kDeriveKey};

}  // namespace

TEST(Blake3, OfficialVectorsOnEveryPath) {
  // A truncated or wrong file shows up here, not as silently skipped cases.
  ASSERT_EQ(vectors().cases.size(), 35u);
  std::string names;
  for (b3::Path path : available_paths()) names += " " + path_name(path);
  std::cout << "compression paths on this CPU:" << names << "\n";
  for (b3::Path path : available_paths()) {
    for (const auto& c : vectors().cases) {
      Bytes input = pattern_input(c.input_len);
      for (Mode mode : kModes) {
        const std::string& want = c.hex[static_cast<int>(mode)];
        Blake3 h = make_hasher(mode, path);
        h.update(input);
        SCOPED_TRACE(path_name(path) + " len " + std::to_string(c.input_len) + " mode " +
                     std::to_string(static_cast<int>(mode)));
        // Three reads from one hasher: the full extended output, the default 32 bytes (the first
        // 64 hex digits), and 7 bytes. Each must be a prefix of the longest.
        EXPECT_EQ(out_hex(h, want.size() / 2), want);
        EXPECT_EQ(to_hex(h.finalize()), want.substr(0, 64));
        // A short read is a prefix of the long one.
        EXPECT_EQ(out_hex(h, 7), want.substr(0, 14));
      }
    }
  }
}

TEST(Blake3, OneShotHelpersMatchVectors) {
  for (const auto& c : vectors().cases) {
    Bytes input = pattern_input(c.input_len);
    SCOPED_TRACE(c.input_len);
    EXPECT_EQ(blake3_hex(input), c.hex[0].substr(0, 64));
    EXPECT_EQ(to_hex(blake3_hash(input)), c.hex[0].substr(0, 64));
    Bytes out(c.hex[1].size() / 2);
    blake3_keyed_hash(vectors().key, input, out);
    EXPECT_EQ(to_hex(out), c.hex[1]);
    out.assign(c.hex[2].size() / 2, 0);
    blake3_derive_key(vectors().context, input, out);
    EXPECT_EQ(to_hex(out), c.hex[2]);
  }
}

// Updates cut at every kind of boundary (inside blocks, at block and chunk edges, across
// subtrees) give the same result as one update, and finalize() in between changes nothing.
TEST(Blake3, IncrementalUpdatesAtAnySplit) {
  const std::vector<std::size_t> steps[] = {
      {1},       {7}, {63, 1}, {64}, {1023}, {1024}, {1025}, {4097, 3, 1021}, {2048, 5000, 1},
      {31744, 1}};
  for (b3::Path path : available_paths()) {
    for (const auto& c : vectors().cases) {
      // Inputs shorter than 2 bytes cannot be split.
      if (c.input_len < 2) continue;
      Bytes input = pattern_input(c.input_len);
      for (Mode mode : kModes) {
        const std::string& want = c.hex[static_cast<int>(mode)];
        for (const auto& step : steps) {
          Blake3 h = make_hasher(mode, path);
          std::size_t pos = 0;
          for (std::size_t k = 0; pos < input.size(); ++k) {
            // The step list repeats: {63, 1} feeds 63 bytes, then 1, then 63 again, until the
            // input runs out.
            std::size_t n = std::min(step[k % step.size()], input.size() - pos);
            h.update(ByteView(input).subspan(pos, n));
            pos += n;
            if (k % 3 == 0) h.update({});  // empty updates change nothing
            if ((k & (k + 1)) == 0 && pos < input.size()) {
              // At a few points along the way (after updates 1, 2, 4, 8, ...), a mid-stream
              // digest is the digest of the prefix and leaves the stream undisturbed.
              Blake3 prefix = make_hasher(mode, path);
              prefix.update(ByteView(input).first(pos));
              ASSERT_EQ(to_hex(h.finalize()), to_hex(prefix.finalize()))
                  << path_name(path) << " prefix " << pos;
            }
          }
          ASSERT_EQ(out_hex(h, want.size() / 2), want)
              << path_name(path) << " len " << c.input_len << " step " << step[0];
        }
      }
    }
  }
}

TEST(Blake3, ParseHex) {
  const std::string digest_hex = blake3_hex(as_bytes("abc"));
  ASSERT_EQ(digest_hex.size(), 64u);
  for (char ch : digest_hex) EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'));

  std::string upper = digest_hex;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string mixed = digest_hex;
  for (std::size_t i = 0; i < mixed.size(); i += 2)
    mixed[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(mixed[i])));
  // Uppercase and mixed-case hex parse to the same digest as lowercase.
  for (const auto& ok : {digest_hex, upper, mixed}) {
    auto d = parse_blake3_hex(ok);
    ASSERT_TRUE(d.has_value()) << ok;
    EXPECT_EQ(*d, blake3_hash(as_bytes("abc")));
  }

  struct Bad {
    std::string text;
    std::string reason;
  } bad[] = {
      {"", "blake3 hex length"},
      {digest_hex.substr(0, 63), "blake3 hex length"},
      {digest_hex + "0", "blake3 hex length"},
      {digest_hex + digest_hex, "blake3 hex length"},
      {" " + digest_hex.substr(1), "blake3 hex"},
      {digest_hex.substr(0, 63) + "g", "blake3 hex"},
      {"0x" + digest_hex.substr(2), "blake3 hex"},
      {digest_hex.substr(0, 31) + "-" + digest_hex.substr(32), "blake3 hex"},
      {digest_hex.substr(0, 62) + "\xC3\xA9", "blake3 hex"},  // 64 bytes, not 64 digits
      {std::string(64, '\0'), "blake3 hex"},
  };
  // Length is checked first: each wrong-length text gets "blake3 hex length", and only a 64-byte
  // text is checked digit by digit.
  for (const auto& b : bad) {
    auto d = parse_blake3_hex(b.text);
    ASSERT_FALSE(d.has_value()) << b.text;
    const auto* e = d.error().get_if<err::InvalidPack>();
    ASSERT_NE(e, nullptr) << b.text;
    EXPECT_EQ(e->reason, b.reason) << b.text;
  }
}

// Files around chunk (1024 bytes) and tree boundaries, checked against the b3sum program in
// all three modes and with extended output.
TEST(Blake3, MatchesB3sum) {
  const std::size_t sizes[] = {0,    1,    1023,  1024,  1025,    2048,         3072,
                               4097, 8193, 65536, 65537, 1 << 20, (1 << 20) + 1};
  // 32 is the default output, and 131 forces extended output past several 64-byte blocks.
  const std::size_t out_lens[] = {32, 131};
  // b3sum reads the key from standard input, so it is written here as raw bytes, including values
  // above 127.
  const std::array<std::uint8_t, 32> key = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a',
                                            'b', 'c', 'd', 'e', 'f', 0,   1,   2,   3,   4,   5,
                                            6,   7,   250, 251, 252, 253, 254, 255, 128, 127};
  const std::string context = "quillmere 2026-12-12 hash test context";

  std::string tmpl = (std::filesystem::temp_directory_path() / "qm-hash-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const std::filesystem::path dir = tmpl;
  // A fixed seed makes every run hash the same data.
  std::mt19937 rng(1234);

  for (std::size_t size : sizes) {
    Bytes data(size);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    const std::string file = (dir / ("in" + std::to_string(size))).string();
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(size));

    for (std::size_t out_len : out_lens) {
      const std::string len_arg = std::to_string(out_len);
      for (Mode mode : kModes) {
        std::vector<std::string> args = {"b3sum", "--no-names", "-l", len_arg};
        std::string stdin_data;
        if (mode == Mode::kKeyed) {
          args.push_back("--keyed");
          stdin_data.assign(key.begin(), key.end());
        } else if (mode == Mode::kDeriveKey) {
          args.insert(args.end(), {"--derive-key", context});
        }
        args.push_back(file);
        const auto want = testsupport::run_program(args, stdin_data);
        ASSERT_TRUE(want.has_value()) << "b3sum failed on " << file;

        for (b3::Path path : available_paths()) {
          Blake3 h = mode == Mode::kHash    ? Blake3()
                     : mode == Mode::kKeyed ? Blake3::keyed(key)
                                            : Blake3::derive_key(context);
          b3::Access::set_path(h, path);
          h.update(data);
          // With --no-names, b3sum prints only the hex digest and a newline.
          EXPECT_EQ(out_hex(h, out_len) + "\n", want->out)
              << path_name(path) << " size " << size << " mode " << static_cast<int>(mode)
              << " length " << out_len;
        }
      }
    }
  }
  std::filesystem::remove_all(dir);
}
