// Time per simulated 1920 x 1080 camera frame through the reading pipeline, against the first QR
// reader (ZXing-C++) alone on the same frames, with the number of codes each reads.

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <map>
#include <set>

#include "channel_transfer.hpp"
#include "qr_fixtures.hpp"
#include "quillmere/light_profile.hpp"
#include "quillmere/qrread.hpp"
#include "screen_camera.hpp"

using namespace quillmere;
using namespace quillmere::testsupport;

namespace {

struct Layout {
  std::uint32_t c, r;
  int version;
};

Layout layout_for(int codes) {
  switch (codes) {
    case 1:
      return {1, 1, 10};
    case 4:
      return {2, 2, 16};
    case 6:
      return {3, 2, 12};
    default:
      return {4, 3, 12};
  }
}

struct Shot {
  YFrame frame;
  std::size_t expected;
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
  const Layout l = layout_for(codes);
  const std::uint32_t size = qr_capacity_l(l.version) - 10;
  for (std::uint64_t placement = 0; placement < kPlacements; ++placement) {
    ScreenCamera cam(channel_preset(kChannels[channel]), {1920, 1200, 60}, 100 + placement);
    for (std::uint64_t k = 0; k < 6; ++k) {
      const auto p = random_payloads(l.c * l.r, size, placement * 1000 + k);
      v.push_back({cam.film_still(qr_grid(p, l.version, l.c, l.r)), p.size()});
    }
  }
  return v;
}

double percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * (v.size() - 1) + 0.5))];
}

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// CPU time of this thread: the machines we measure on are shared, and wall time there mostly
// measures the neighbours.
template <typename F>
double timed_ms(F&& f) {
  const double t0 = thread_cpu_ms();
  f();
  return thread_cpu_ms() - t0;
}

// Both readers on every frame in turn. Time per iteration is the pipeline's; the counters give
// median and 95th percentile of each (CPU milliseconds), the codes each read per frame, and the
// pipeline's time relative to the reader alone on the frames the reader alone reads completely.
void BM_ReadFrame(benchmark::State& state) {
  const int codes = static_cast<int>(state.range(0));
  const auto& frames = shots(codes, static_cast<int>(state.range(1)));
  state.SetLabel(kChannels[state.range(1)]);
  const Layout l = layout_for(codes);
  std::vector<double> pipe_ms, alone_ms, ratio_pipe, ratio_alone;
  double pipe_codes = 0, alone_codes = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    const Shot& s = frames[i++ % frames.size()];
    Payloads got, alone;
    const double tp = timed_ms([&] {
      got =
          decode_qr_from_luma_grid(s.frame.width, s.frame.height, s.frame.width, s.frame.luma,
                                   static_cast<std::uint8_t>(l.c), static_cast<std::uint8_t>(l.r));
    });
    state.PauseTiming();
    const double ta = timed_ms(
        [&] { decode_with_primary_reader(s.frame.luma, s.frame.width, s.frame.height, alone); });
    const std::size_t alone_distinct = distinct(alone);
    pipe_ms.push_back(tp);
    alone_ms.push_back(ta);
    pipe_codes += static_cast<double>(got.size());
    alone_codes += static_cast<double>(alone_distinct);
    if (alone_distinct >= s.expected) {
      ratio_pipe.push_back(tp);
      ratio_alone.push_back(ta);
    }
    state.ResumeTiming();
  }
  const double n = static_cast<double>(pipe_ms.size());
  state.counters["pipe_median_ms"] = percentile(pipe_ms, 0.5);
  state.counters["pipe_p95_ms"] = percentile(pipe_ms, 0.95);
  state.counters["zxing_median_ms"] = percentile(alone_ms, 0.5);
  state.counters["zxing_p95_ms"] = percentile(alone_ms, 0.95);
  state.counters["pipe_codes"] = pipe_codes / n;
  state.counters["zxing_codes"] = alone_codes / n;
  state.counters["expected"] = static_cast<double>(l.c * l.r);
  if (!ratio_pipe.empty()) {
    double sp = 0, sa = 0;
    for (double t : ratio_pipe) sp += t;
    for (double t : ratio_alone) sa += t;
    state.counters["x_zxing_when_full"] = sp / sa;
    state.counters["full_frames"] = static_cast<double>(ratio_pipe.size());
  }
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

BENCHMARK_MAIN();
