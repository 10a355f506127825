// Time per simulated 1920 x 1080 camera frame through the reading pipeline, against each QR
// library (ZXing-C++, ZBar) alone on the same frames, with the number of codes each reads.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "channel_transfer.hpp"
#include "qr_fixtures.hpp"
#include "quillmere/light_profile.hpp"
#include "quillmere/qrread.hpp"
#include "read_comparison.hpp"
#include "screen_camera.hpp"

using namespace quillmere;
using namespace quillmere::testsupport;

namespace {

struct Shot {
  YFrame frame;
  std::vector<Bytes> shown;
};

const char* const kChannels[] = {"easy", "moderate"};

// Camera placements per channel, six frames each. Enough that the frames the reader alone reads
// completely (a minority on "moderate") are more than one or two: the ratio against the reader
// is taken over those.
constexpr std::uint64_t kPlacements = 12;
constexpr int kFrames = 6 * kPlacements;

// Frames filmed by a few camera placements, each showing fresh payloads.
const std::vector<Shot>& shots(int codes, int channel) {
  static std::map<std::pair<int, int>, std::vector<Shot>> cache;
  auto& v = cache[{codes, channel}];
  if (!v.empty()) return v;
  const CodeLayout l = code_layout(codes);
  const std::uint32_t size = qr_capacity_l(l.version) - 10;
  for (std::uint64_t placement = 0; placement < kPlacements; ++placement) {
    ScreenCamera cam(channel_preset(kChannels[channel]), {1920, 1200, 60}, 100 + placement);
    for (std::uint64_t k = 0; k < 6; ++k) {
      const auto p = random_payloads(l.columns * l.rows, size, placement * 1000 + k);
      v.push_back({cam.film_still(qr_grid(p, l.version, l.columns, l.rows)), p});
    }
  }
  return v;
}

// The pipeline, ZXing alone and ZBar alone on every frame in turn; each case reports codes read
// per frame and median and 95th-percentile wall time (and CPU time of all threads) of each.
void BM_ReadFrame(benchmark::State& state) {
  const int codes = static_cast<int>(state.range(0));
  const auto& frames = shots(codes, static_cast<int>(state.range(1)));
  state.SetLabel(kChannels[state.range(1)]);
  const CodeLayout l = code_layout(codes);
  quillmere::bench::ReaderComparison readers;
  std::size_t i = 0;
  for (auto _ : state) {
    const Shot& s = frames[i++ % frames.size()];
    readers.read(s.frame, l.columns, l.rows, s.shown);
  }
  readers.report(state);
  state.counters["expected"] = static_cast<double>(l.columns * l.rows);
}

}  // namespace

BENCHMARK(BM_ReadFrame)
    ->ArgsProduct({{1, 4, 6, 12}, {0, 1}})
    ->Iterations(kFrames)
    ->Unit(benchmark::kMillisecond);

// Payload bytes per second through the simulated channel on "easy" at each speed, with the
// reader in real time (time budget on, frames dropped while it is busy), as a fraction of what
// the profile sends.
void BM_ChannelGoodput(benchmark::State& state) {
  const LightSpeed speed(static_cast<LightSpeed::Value>(state.range(0)));
  const ScreenSetup screen{1280, 800, 60};
  const LightProfile profile = speed.fit_screen(screen.width, screen.height - 140);
  Bytes payload = random_payloads(1, 48 * 1024, 77)[0];
  double seconds = 0, bytes = 0;
  std::uint64_t seed = 1;
  int failures = 0;
  for (auto _ : state) {
    TransferOptions opt{channel_preset("easy"), screen, seed++, 60, true};
    const TransferRun run = transfer_through_channel(payload, profile, opt);
    if (!run.received || *run.received != payload) ++failures;
    seconds += run.seconds;
    bytes += static_cast<double>(payload.size());
  }
  const double goodput = bytes / seconds;
  state.counters["goodput_Bps"] = goodput;
  state.counters["profile_Bps"] = profile.bytes_per_sec(8);
  state.counters["fraction"] = goodput / profile.bytes_per_sec(8);
  state.counters["failures"] = failures;
  state.counters["grid"] = profile.grid_w * 10 + profile.grid_h;
  state.counters["version"] = profile.qr_version;
}
BENCHMARK(BM_ChannelGoodput)
    ->Arg(LightSpeed::Reliable)
    ->Arg(LightSpeed::Balanced)
    ->Arg(LightSpeed::Turbo)
    ->Arg(LightSpeed::Max)
    ->Iterations(3)
    ->Unit(benchmark::kSecond);

// Dense codes through the simulated channel in real time: the custom profile's largest codes
// (version 20), 2 x 2 per frame, at 15 and 30 distinct frames per second on "easy" and
// "moderate". Payload bytes per second, and the reader's median and 95th-percentile wall time per
// frame it took.
void BM_DenseGoodput(benchmark::State& state) {
  const auto fps = static_cast<std::uint32_t>(state.range(0));
  const int channel = static_cast<int>(state.range(1));
  const bool remember = state.range(2) != 0;
  state.SetLabel(std::string(kChannels[channel]) +
                 (remember ? ", camera reader" : ", frames alone"));
  const ScreenSetup screen{1280, 800, 60};
  const LightProfile profile = LightProfile::custom(20, 2, 2, fps);
  const Bytes payload = random_payloads(1, 256 * 1024, 78)[0];
  double seconds = 0, bytes = 0, shots = 0, taken = 0;
  std::vector<double> read_ms;
  std::uint64_t seed = 1;
  int failures = 0;
  for (auto _ : state) {
    TransferOptions opt{channel_preset(kChannels[channel]), screen, seed++, 60, true, remember};
    const TransferRun run = transfer_through_channel(payload, profile, opt);
    if (!run.received || *run.received != payload) ++failures;
    seconds += run.seconds;
    bytes += static_cast<double>(payload.size());
    shots += static_cast<double>(run.shots);
    taken += static_cast<double>(run.read);
    read_ms.insert(read_ms.end(), run.read_ms.begin(), run.read_ms.end());
  }
  state.counters["goodput_Bps"] = bytes / seconds;
  state.counters["profile_Bps"] = profile.bytes_per_sec(8);
  state.counters["fraction"] = bytes / seconds / profile.bytes_per_sec(8);
  state.counters["failures"] = failures;
  state.counters["shots_read"] = taken / std::max(1.0, shots);
  state.counters["read_median_ms"] = quillmere::bench::percentile(read_ms, 0.5);
  state.counters["read_p95_ms"] = quillmere::bench::percentile(read_ms, 0.95);
}
BENCHMARK(BM_DenseGoodput)
    ->ArgsProduct({{15, 30}, {0, 1}, {1, 0}})
    ->Iterations(3)
    ->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
