// BLAKE3 throughput of each compression path on 64 MiB held in memory, and b3sum (one thread)
// on the same bytes in a tmpfs file, measured in the same run so the ratio can be read off the
// bytes_per_second counters.

#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "../src/hash/blake3_impl.hpp"
#include "quillmere/hash.hpp"
#include "shell.hpp"

using namespace quillmere;
namespace b3 = quillmere::blake3_detail;

namespace {

constexpr std::size_t kSize = 64 << 20;

const Bytes& data() {
  static const Bytes d = [] {
    Bytes b(kSize);
    std::mt19937_64 rng(42);
    for (std::size_t i = 0; i < b.size(); i += 8) {
      std::uint64_t x = rng();
      for (int k = 0; k < 8; ++k) b[i + k] = static_cast<std::uint8_t>(x >> (8 * k));
    }
    return b;
  }();
  return d;
}

double thread_cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// Bytes per CPU second: steadier than wall time when other work shares the machine.
void set_cpu_rate(benchmark::State& state, std::size_t bytes, double cpu_seconds) {
  if (cpu_seconds > 0)
    state.counters["cpu_bytes_per_second"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(bytes) / cpu_seconds,
        benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
}

// The benchmark bytes as a file in /dev/shm, removed when the benchmark ends.
struct ShmFile {
  std::string path;
  explicit ShmFile(ByteView bytes)
      : path("/dev/shm/qm-hash-bench-" + std::to_string(getpid()) + "-" +
             std::to_string(bytes.size())) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  ~ShmFile() { unlink(path.c_str()); }
};

void BM_Blake3(benchmark::State& state, b3::Path path) {
  if (!b3::path_available(path)) {
    state.SkipWithError("this CPU lacks the instructions for this path");
    return;
  }
  const Bytes& d = data();
  double cpu = 0;
  for (auto _ : state) {
    double t0 = thread_cpu_seconds();
    Blake3 h;
    b3::Access::set_path(h, path);
    h.update(d);
    benchmark::DoNotOptimize(h.finalize());
    cpu += thread_cpu_seconds() - t0;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.size()));
  set_cpu_rate(state, d.size(), cpu);
}
BENCHMARK_CAPTURE(BM_Blake3, portable, b3::Path::kPortable)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Blake3, sse41, b3::Path::kSse41)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Blake3, avx2, b3::Path::kAvx2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Blake3, avx512, b3::Path::kAvx512)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Blake3, neon, b3::Path::kNeon)->UseRealTime()->Unit(benchmark::kMillisecond);

// The way files are hashed in practice: fed in 64 KiB reads, on the best path.
void BM_Blake3Streaming64K(benchmark::State& state) {
  const Bytes& d = data();
  double cpu = 0;
  for (auto _ : state) {
    double t0 = thread_cpu_seconds();
    Blake3 h;
    for (std::size_t at = 0; at < d.size(); at += 64 << 10)
      h.update(ByteView(d).subspan(at, 64 << 10));
    benchmark::DoNotOptimize(h.finalize());
    cpu += thread_cpu_seconds() - t0;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.size()));
  set_cpu_rate(state, d.size(), cpu);
}
BENCHMARK(BM_Blake3Streaming64K)->UseRealTime()->Unit(benchmark::kMillisecond);

// b3sum hashing the same bytes from tmpfs with one thread; the time includes starting the
// process, which BM_B3sumEmptyFile shows on its own.
void run_b3sum(benchmark::State& state, ByteView bytes) {
  ShmFile file(bytes);
  const std::vector<std::string> args = {"b3sum", "--num-threads", "1", "--no-names", file.path};
  auto first = testsupport::run_program(args);
  if (!first || first->out != blake3_hex(bytes) + "\n") {
    state.SkipWithError("b3sum missing or disagreeing with our digest");
    return;
  }
  double cpu = 0;
  for (auto _ : state) {
    auto r = testsupport::run_program(args);
    if (!r) {
      state.SkipWithError("b3sum failed");
      return;
    }
    cpu += r->cpu_seconds;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  set_cpu_rate(state, bytes.size(), cpu);
  state.counters["child_cpu_ms"] =
      benchmark::Counter(1e3 * cpu / static_cast<double>(state.iterations()));
}

void BM_B3sum(benchmark::State& state) {
  run_b3sum(state, data());
}
BENCHMARK(BM_B3sum)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_B3sumEmptyFile(benchmark::State& state) {
  run_b3sum(state, {});
}
BENCHMARK(BM_B3sumEmptyFile)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
