// RaptorQ encode and decode throughput, next to the reference codec (npm "raptorq" under node)
// timed in the same run on the same payload.
//
// Encode: the encoder, every source packet and 10 % repair packets per block.
// Decode: 95 % of the source packets (random losses) then the repair packets, pushed until the
// object is complete.
// Each of our cases reports `vs_reference`, the reference's time over ours.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "quillmere/raptorq.hpp"

using namespace quillmere;
using namespace quillmere::raptorq;
namespace fs = std::filesystem;

namespace {

// One benchmark case, keyed by the pair (t, f) in reference_times. f is the payload length in
// bytes. t goes unchanged to Encoder::create, to the reference script and into the case name.
struct Case {
  std::uint16_t t;
  std::size_t f;
};
// Cases are registered by their index here. case_name prints f in whole MiB (4u << 20 gives
// "T1152/4MiB"), so each f should be a whole number of MiB to keep the names distinct.
constexpr Case kCases[] = {
    {256, 1u << 20}, {1152, 4u << 20}, {1152, 32u << 20}, {2936, 128u << 20}};

// Encode, decode and the reference all read the same bytes for a size: an mt19937_64 seeded with
// f, filled once and cached for the life of the process. The reference stays valid because
// std::map nodes never move. Bytes past the last full 8-byte word keep resize's zeros, and every
// case size is a multiple of 8.
const Bytes& payload(std::size_t f) {
  static std::map<std::size_t, Bytes> cache;
  auto& b = cache[f];
  if (b.empty()) {
    std::mt19937_64 rng(f);
    b.resize(f);
    for (std::size_t i = 0; i + 8 <= f; i += 8) {
      const std::uint64_t v = rng();
      std::memcpy(&b[i], &v, 8);
    }
  }
  return b;
}

// Ten per cent rounded up: k = 1 gives 1, k = 10 gives 1, k = 11 gives 2.
std::uint32_t repair_count(std::uint32_t k) {
  return (k + 9) / 10;
}

// The times stay NaN and ok stays false unless the script's line parsed and reported true.
struct ReferenceTimes {
  double encode_ms = NAN, decode_ms = NAN;
  bool ok = false;
};
// BM_Reference writes these and report reads them. vs_reference therefore appears only when the
// reference case has run before that case's encode and decode, and the registration order puts it
// first.
std::map<std::pair<std::uint16_t, std::size_t>, ReferenceTimes>& reference_times() {
  static std::map<std::pair<std::uint16_t, std::size_t>, ReferenceTimes> m;
  return m;
}

// Runs the reference's own timing of encode and decode for one case.
ReferenceTimes run_reference(const Case& c) {
  ReferenceTimes r;
  const fs::path modules =
      fs::path(QM_BINARY_DIR) / "quillmere-core/raptorq-reference/node_modules";
  const fs::path script =
      fs::path(QM_SOURCE_DIR) / "quillmere-core/tests/raptorq-reference/ref.mjs";
  // The payload goes into a temporary file named by its size, so the script reads exactly these
  // bytes; it is removed before returning.
  const fs::path input = fs::temp_directory_path() / ("qm-raptorq-bench-" + std::to_string(c.f));
  {
    const Bytes& data = payload(c.f);
    std::ofstream out(input, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
  }
  // One repair count for every block (the reference's interface); blocks are nearly equal.
  auto enc = Encoder::create(payload(c.f), c.t);
  // Block 0's source symbol count sets the repair count that is passed for every block.
  const std::uint32_t repair = repair_count(enc->source_symbols(0));
  // Paths are single-quoted for the shell, so a path that contains a quote would break the
  // command.
  const std::string cmd = "node --max-old-space-size=8192 '" + script.string() + "' '" +
                          modules.string() + "' bench " + std::to_string(c.t) + " '" +
                          input.string() + "' " + std::to_string(repair) + " 5 1";
  // Only the first output line is read. It must begin with encode_ms, decode_ms and ok in that
  // order; any other shape leaves NaN and ok false. %7[a-z] fits okword with room for the
  // terminator.
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char line[512] = {};
    if (std::fgets(line, sizeof line, p)) {
      int ok = 0;
      char okword[8] = {};
      if (std::sscanf(line, "{\"encode_ms\":%lf,\"decode_ms\":%lf,\"ok\":%7[a-z]", &r.encode_ms,
                      &r.decode_ms, okword) == 3)
        r.ok = std::string(okword) == "true";
      (void)ok;
    }
    pclose(p);
  }
  fs::remove(input);
  return r;
}

// The recorded time is the reference's own encode plus decode milliseconds, not the time spent
// launching node. MB/s is bytes / 1e3 / ms: 1 MiB in 10 ms gives 1048576 / 1e3 / 10 ≈ 104.9.
void BM_Reference(benchmark::State& state) {
  const Case c = kCases[state.range(0)];
  ReferenceTimes r;
  for (auto _ : state) {
    r = run_reference(c);
    state.SetIterationTime((r.encode_ms + r.decode_ms) / 1000.0);
  }
  // The failed result is stored anyway, so report sees ok false and leaves vs_reference out.
  if (!r.ok) state.SkipWithError("reference codec failed or is not installed");
  reference_times()[{c.t, c.f}] = r;
  state.counters["encode_MBps"] = c.f / 1e3 / r.encode_ms;
  state.counters["decode_MBps"] = c.f / 1e3 / r.decode_ms;
}

// seconds_per_run is the mean over iterations. vs_reference is the reference's seconds over ours:
// 200 ms against 0.1 s gives 2.0, meaning ours took half as long.
void report(benchmark::State& state, const Case& c, double seconds_per_run, bool encode) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.f));
  state.counters["MBps"] = c.f / 1e6 / seconds_per_run;
  auto it = reference_times().find({c.t, c.f});
  if (it != reference_times().end() && it->second.ok)
    state.counters["vs_reference"] =
        (encode ? it->second.encode_ms : it->second.decode_ms) / 1000.0 / seconds_per_run;
}

// The timed region includes Encoder::create, so setup cost counts as encoding.
void BM_Encode(benchmark::State& state) {
  const Case c = kCases[state.range(0)];
  const Bytes& data = payload(c.f);
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto enc = Encoder::create(data, c.t);
    std::size_t n = 0;
    for (std::uint8_t b = 0; b < enc->source_blocks(); ++b) {
      auto source = enc->source_packets(b);
      n += source.size();
      // Repair packets are requested at ids after the extended source symbols. Counting the
      // non-empty ones gives DoNotOptimize a value that depends on every packet.
      const std::uint32_t kp = enc->extended_source_symbols(b);
      for (std::uint32_t q = 0; q < repair_count(enc->source_symbols(b)); ++q)
        n += enc->packet(b, kp + q)->size() > 0;
    }
    benchmark::DoNotOptimize(n);
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(s);
    total += s;
  }
  report(state, c, total / state.iterations(), true);
}

// The packet list is built once, outside timing. A fixed seed drops about 5 % of source packets
// (rng() % 100 < 5), the same ones each run, and each block's repair packets follow its surviving
// source packets.
void BM_Decode(benchmark::State& state) {
  const Case c = kCases[state.range(0)];
  const Bytes& data = payload(c.f);
  auto enc = Encoder::create(data, c.t);
  std::mt19937 rng(1);
  std::vector<Bytes> packets;
  for (std::uint8_t b = 0; b < enc->source_blocks(); ++b) {
    for (auto& p : enc->source_packets(b))
      if (rng() % 100 >= 5) packets.push_back(std::move(p));
    const std::uint32_t kp = enc->extended_source_symbols(b);
    for (std::uint32_t q = 0; q < repair_count(enc->source_symbols(b)); ++q)
      packets.push_back(*enc->packet(b, kp + q));
  }
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // A fresh decoder each iteration, built from the encoder's OTI bytes, so no state carries
    // over.
    auto dec = Decoder::create(enc->oti_bytes());
    for (const auto& p : packets) {
      dec->push(p);
      // Pushing stops at completion, so unneeded repair packets are neither pushed nor timed.
      if (dec->complete()) break;
    }
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The check runs after the clock stops, so comparing 128 MiB adds nothing to the measured
    // time.
    if (!dec->complete() || !std::ranges::equal(*dec->data(), data))
      state.SkipWithError("decode failed");
    state.SetIterationTime(s);
    total += s;
  }
  report(state, c, total / state.iterations(), false);
}

std::string case_name(const Case& c) {
  return "T" + std::to_string(c.t) + "/" + std::to_string(c.f >> 20) + "MiB";
}

const bool registered = [] {
  for (int i = 0; i < static_cast<int>(std::size(kCases)); ++i) {
    const std::string name = case_name(kCases[i]);
    // Repetitions shrink with size: above 64 MiB gives 1, above 8 MiB gives 3, otherwise 10. So
    // 128 MiB runs once, 32 MiB three times, and 1 and 4 MiB ten times each.
    const int reps = kCases[i].f > (64u << 20) ? 1 : kCases[i].f > (8u << 20) ? 3 : 10;
    benchmark::RegisterBenchmark(("reference/" + name).c_str(), BM_Reference)
        ->Arg(i)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("encode/" + name).c_str(), BM_Encode)
        ->Arg(i)
        ->Iterations(reps)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("decode/" + name).c_str(), BM_Decode)
        ->Arg(i)
        ->Iterations(reps)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
