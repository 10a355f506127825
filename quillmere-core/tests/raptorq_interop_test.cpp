// Interoperation with the reference RFC 6330 codec (npm "raptorq", run under node): packets of
// either side decode with the other from source only, repair only and a lossy shuffled mix, and
// our repair symbols are byte-for-byte the reference's.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "quillmere/raptorq.hpp"

using namespace quillmere;
using namespace quillmere::raptorq;
namespace fs = std::filesystem;

namespace {

bool sanitized() {
  return std::getenv("QM_SANITIZED") != nullptr;
}

fs::path modules_dir() {
  return fs::path(QM_BINARY_DIR) / "quillmere-core/raptorq-reference/node_modules";
}
fs::path script() {
  return fs::path(QM_SOURCE_DIR) / "quillmere-core/tests/raptorq-reference/ref.mjs";
}

// Single quotes keep each path or number one shell word in the command std::system hands to the
// shell.
std::string quote(const std::string& s) {
  return "'" + s + "'";
}

// Runs "node <script> <modules dir> <args...>" through the shell. It returns the script's exit
// status, or -1 when node did not exit normally (for example, killed by a signal). Callers treat
// anything but 0 as failure.
int run_reference(const std::vector<std::string>& args) {
  std::string cmd = "node " + quote(script()) + " " + quote(modules_dir());
  for (const auto& a : args) cmd += " " + quote(a);
  const int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

void write_file(const fs::path& p, ByteView b) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
// A file that cannot be opened reads as an empty vector, since the unopened buffer ends at once.
Bytes read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// Keeps the whole packet, payload ID and symbol together, so comparisons are made on full packets.
struct Packet {
  std::uint8_t sbn;
  std::uint32_t esi;
  Bytes bytes;
};

// A scratch folder in the build tree, removed afterwards.
class Scratch {
 public:
  // The process id and a per-process counter give every Scratch its own folder, so parallel test
  // processes and successive cases never share files.
  Scratch() {
    dir_ = fs::path(QM_BINARY_DIR) /
           ("raptorq-interop-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    fs::create_directories(dir_);
  }
  ~Scratch() { fs::remove_all(dir_); }
  fs::path operator/(const std::string& name) const { return dir_ / name; }

 private:
  static inline int counter_ = 0;
  fs::path dir_;
};

// Packets are concatenated in the given order into one file. F and T are passed in place of an
// OTI. The fixed file names are overwritten on every call, so results must be read before the next
// call.
std::optional<Bytes> reference_decode(const Scratch& s, std::uint64_t f, std::uint16_t t,
                                      const std::vector<const Bytes*>& packets) {
  Bytes all;
  for (const Bytes* p : packets) all.insert(all.end(), p->begin(), p->end());
  write_file(s / "to-ref.bin", all);
  if (run_reference({"decode", std::to_string(f), std::to_string(t), s / "to-ref.bin",
                     s / "from-ref.bin"}) != 0)
    return std::nullopt;
  return read_file(s / "from-ref.bin");
}

// A refused packet, or a decoder still incomplete after every packet, yields nullopt. The
// EXPECT_EQ against the data then fails without dereferencing anything.
std::optional<Bytes> our_decode(const OtiBytes& oti, const std::vector<const Bytes*>& packets) {
  auto dec = Decoder::create(oti);
  if (!dec) return std::nullopt;
  for (const Bytes* p : packets)
    if (dec->push(*p) == PushResult::refused) return std::nullopt;
  if (!dec->complete()) return std::nullopt;
  return dec->take_data();
}

struct InteropCase {
  std::size_t f;
  std::uint16_t t;
  bool heavy;  // once per run, scaled away under the sanitizers
};

class RaptorqInterop : public testing::TestWithParam<InteropCase> {};

}  // namespace

// Three checks share one rng seeded from f and t, so data, losses and shuffles repeat exactly per
// case. For F = 5000 and T = 64 the seed is 155064, and there are ceil(5000 / 64) = 79 source
// symbols in one block with 87 repair.
TEST_P(RaptorqInterop, BothWaysAndRepairSymbolsIdentical) {
  const auto [f, t, heavy] = GetParam();
  if (heavy && sanitized()) GTEST_SKIP() << "heavy case runs in the plain build only";
  ASSERT_TRUE(fs::exists(modules_dir() / "raptorq/raptorq_bg.wasm"))
      << "reference codec not installed (build target raptorq-reference)";
  std::mt19937 rng(static_cast<std::uint32_t>(f * 31 + t));
  Bytes data(f);
  for (auto& x : data) x = static_cast<std::uint8_t>(rng());
  Scratch s;

  auto enc = Encoder::create(data, t);
  ASSERT_TRUE(enc.has_value());
  std::uint32_t k_max = 0;
  for (std::uint8_t b = 0; b < enc->source_blocks(); ++b)
    k_max = std::max(k_max, enc->source_symbols(b));
  // Enough repair to decode from repair alone, except in the heavy case.
  const std::uint32_t repair = heavy ? 300 : k_max + 8;

  write_file(s / "data.bin", data);
  ASSERT_EQ(run_reference({"encode", std::to_string(t), std::to_string(repair), s / "data.bin",
                           s / "ref-packets.bin"}),
            0);
  const Bytes ref_all = read_file(s / "ref-packets.bin");
  // Every packet is the payload ID plus exactly T symbol bytes. The modulo check catches a
  // truncated output file before slicing.
  const std::size_t psize = kPayloadIdSize + t;
  ASSERT_EQ(ref_all.size() % psize, 0u);
  std::vector<Packet> ref;
  for (std::size_t i = 0; i < ref_all.size(); i += psize) {
    Bytes p(ref_all.begin() + static_cast<std::ptrdiff_t>(i),
            ref_all.begin() + static_cast<std::ptrdiff_t>(i + psize));
    auto [id, sym] = *split_packet(p);
    ref.push_back({id.sbn, id.esi, std::move(p)});
  }

  // (c) the same partition and byte-identical packets, source and repair.
  std::map<std::uint8_t, std::uint32_t> ref_source;
  std::size_t mismatches = 0;
  // Counting the ESIs below our K per block confirms the reference partitioned the object as we
  // did. Mismatches are summed rather than asserted so a failure reports how many packets differ.
  for (const Packet& p : ref) {
    ASSERT_LT(p.sbn, enc->source_blocks());
    if (p.esi < enc->source_symbols(p.sbn)) ++ref_source[p.sbn];
    auto ours = enc->packet(p.sbn, p.esi);
    ASSERT_TRUE(ours.has_value());
    mismatches += *ours != p.bytes;
  }
  EXPECT_EQ(mismatches, 0u) << "of " << ref.size() << " packets";
  for (std::uint8_t b = 0; b < enc->source_blocks(); ++b)
    EXPECT_EQ(ref_source[b], enc->source_symbols(b)) << "block " << int(b);

  // (b) the reference's packets with our decoder.
  std::vector<const Bytes*> source_only, repair_only, mix;
  std::map<std::uint8_t, std::uint32_t> dropped;
  // Roughly one source packet in five is dropped from the mix. Per block, losses stop once dropped
  // + 10 reaches repair, so at least ten more repair packets remain than are lost; with repair =
  // 300, a block loses at most 290.
  for (const Packet& p : ref) {
    const bool is_source = p.esi < enc->source_symbols(p.sbn);
    (is_source ? source_only : repair_only).push_back(&p.bytes);
    // Lose a fifth of the source packets, no more than the repair packets can stand in for.
    if (is_source && rng() % 5 == 0 && dropped[p.sbn] + 10 < repair)
      ++dropped[p.sbn];
    else
      mix.push_back(&p.bytes);
  }
  std::shuffle(mix.begin(), mix.end(), rng);
  EXPECT_EQ(our_decode(enc->oti_bytes(), source_only), data);
  EXPECT_EQ(our_decode(enc->oti_bytes(), mix), data);
  // With 300 repair packets, a heavy block may have fewer repair symbols than its K, so
  // repair-only decoding is not attempted.
  if (!heavy) {
    EXPECT_EQ(our_decode(enc->oti_bytes(), repair_only), data);
  }

  // (a) our packets with the reference decoder.
  std::vector<Bytes> ours_source, ours_repair, ours_mix;
  for (std::uint8_t b = 0; b < enc->source_blocks(); ++b) {
    // kp is K', the first ESI past source and padding.
    const std::uint32_t k = enc->source_symbols(b), kp = enc->extended_source_symbols(b);
    std::uint32_t lost = 0;
    for (std::uint32_t esi = 0; esi < k; ++esi) {
      ours_source.push_back(*enc->packet(b, esi));
      // One source packet in four is left out of the mix and counted, so lost + 4 repair packets
      // follow.
      if (rng() % 4 == 0)
        ++lost;
      else
        ours_mix.push_back(ours_source.back());
    }
    // Repair ESIs well past the reference's own range as well as its first ones.
    for (std::uint32_t q = 0; q < lost + 4; ++q)
      ours_mix.push_back(*enc->packet(b, q % 2 ? kp + q : kMaxEsi - q));
    if (!heavy)
      for (std::uint32_t q = 0; q < k + 4; ++q)
        ours_repair.push_back(*enc->packet(b, kp + 977 * q));
  }
  std::shuffle(ours_mix.begin(), ours_mix.end(), rng);
  // The pointers refer into the vectors above, which outlive each reference_decode call.
  auto ptrs = [](const std::vector<Bytes>& v) {
    std::vector<const Bytes*> out;
    for (const auto& b : v) out.push_back(&b);
    return out;
  };
  EXPECT_EQ(reference_decode(s, f, t, ptrs(ours_source)), data);
  EXPECT_EQ(reference_decode(s, f, t, ptrs(ours_mix)), data);
  if (!heavy) {
    EXPECT_EQ(reference_decode(s, f, t, ptrs(ours_repair)), data);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, RaptorqInterop,
    testing::Values(InteropCase{5'000, 64, false}, InteropCase{100'000, 72, false},
                    InteropCase{1'000'000, 256, false}, InteropCase{700'000, 1152, false},
                    InteropCase{1'500'000, 2936, false},
                    InteropCase{4'000'000, 64, true},    // two blocks
                    InteropCase{32u << 20, 256, true}),  // three blocks of two sub-blocks
    [](const testing::TestParamInfo<InteropCase>& i) {
      // Names such as F5000_T64. Each case must therefore differ in F or T to keep names unique.
      return "F" + std::to_string(i.param.f) + "_T" + std::to_string(i.param.t);
    });
