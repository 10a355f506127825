// Packing a folder of 20,000 small files from disk and unpacking the pack again, beside the plain
// reading and writing of the same files: the ratios show what planning a pack (names made unique
// and checked, sizes added up before reading) and unpacking it (every entry checked first, free
// names for taken ones) add on top of the file-system work neither can avoid. The files are
// random bytes, so no time goes into compression. Peak memory (VmHWM, reset before each run) is
// reported beside the time.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "pack_fixtures.hpp"
#include "quillmere/pack.hpp"
#include "quillmere/selection.hpp"

using namespace quillmere;
namespace fs = std::filesystem;

namespace {

constexpr int kFolders = 100, kPerFolder = 200;

// 100 folders of 200 files of 1 to 8 KiB, made once.
const fs::path& source() {
  static testing::TempDir dir;
  static const fs::path root = [] {
    const fs::path r = dir / "source";
    const Bytes noise = testing::random_bytes(8192 * 64, 3);
    std::size_t at = 0;
    for (int f = 0; f < kFolders; ++f) {
      for (int i = 0; i < kPerFolder; ++i) {
        const std::size_t len = 1024 + (static_cast<std::size_t>(f * kPerFolder + i) * 977) % 7169;
        at = (at + 4099) % (noise.size() - len);
        testing::write_file(r / ("d" + std::to_string(f)) / ("file-" + std::to_string(i) + ".bin"),
                            ByteView(noise).subspan(at, len));
      }
    }
    return r;
  }();
  return root;
}

const Pack& packed() {
  static const Pack pack = pack_send_paths(std::vector{source()}, false, {})->pack;
  return pack;
}

void reset_peak_memory() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

double peak_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

void finish(benchmark::State& state) {
  state.counters["files"] = kFolders * kPerFolder;
  state.counters["files_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kFolders * kPerFolder, benchmark::Counter::kIsRate);
  state.counters["peak_MiB"] = peak_mib();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(packed().manifest.uncompressed_len));
}

void BM_PackFolder(benchmark::State& state) {
  source();
  reset_peak_memory();
  for (auto _ : state) {
    auto pack = pack_send_paths(std::vector{source()}, false, {});
    if (!pack) state.SkipWithError(pack.error().display().c_str());
    benchmark::DoNotOptimize(pack->pack.bytes.data());
  }
  finish(state);
}

void BM_UnpackFolder(benchmark::State& state) {
  const Pack& pack = packed();
  testing::TempDir out;
  reset_peak_memory();
  for (auto _ : state) {
    auto unpacked = unpack_to(pack.bytes, out / "dest");
    if (!unpacked) state.SkipWithError(unpacked.error().display().c_str());
    state.PauseTiming();
    fs::remove_all(out / "dest");
    state.ResumeTiming();
  }
  finish(state);
}

// Peers: the same files read into one buffer, and written back below a fresh folder.
void BM_PeerReadFiles(benchmark::State& state) {
  source();
  reset_peak_memory();
  for (auto _ : state) {
    Bytes all;
    for (const auto& e : fs::recursive_directory_iterator(source()))
      if (e.is_regular_file()) (void)append_file(e.path(), all);
    benchmark::DoNotOptimize(all.data());
  }
  finish(state);
}

void BM_PeerWriteFiles(benchmark::State& state) {
  const Pack& pack = packed();
  const auto decoded = decode_pack(pack.bytes);
  testing::TempDir out;
  reset_peak_memory();
  for (auto _ : state) {
    const fs::path dest = out / "dest";
    for (const PackEntry& e : decoded->manifest.entries) {
      const fs::path target = dest / e.path;
      fs::create_directories(target.parent_path());
      std::ofstream(target, std::ios::binary)
          .write(reinterpret_cast<const char*>(decoded->payload.data() + e.offset),
                 static_cast<std::streamsize>(e.size));
    }
    state.PauseTiming();
    fs::remove_all(dest);
    state.ResumeTiming();
  }
  finish(state);
}

}  // namespace

// A few iterations each, repeated: first touches of memory and cold directory caches make
// single runs swing on these machines; the median and the minimum are what to read.
BENCHMARK(BM_PackFolder)->Iterations(2)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerReadFiles)->Iterations(2)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnpackFolder)->Iterations(2)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerWriteFiles)->Iterations(2)->Repetitions(5)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
