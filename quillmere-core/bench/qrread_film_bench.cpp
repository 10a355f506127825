// The reading pipeline on camera frames made by another process than our simulator (ImageMagick:
// bezel, perspective, blur, noise, gamma, 1280 x 720 JPEG), per strength and codes per frame,
// against each QR library alone in the same run; and payload bytes per second through that
// channel with the reader in real time, at every speed.

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>

#include "magick_camera.hpp"
#include "qr_fixtures.hpp"
#include "quillmere/camera_reader.hpp"
#include "quillmere/light.hpp"
#include "quillmere/light_profile.hpp"
#include "quillmere/qr.hpp"
#include "quillmere/qrread.hpp"
#include "read_comparison.hpp"
#include "screen_camera.hpp"

using namespace quillmere;
using namespace quillmere::testsupport;

namespace {

constexpr std::uint64_t kPlacements = 4, kPerPlacement = 6;

struct Shot {
  YFrame frame;
  std::vector<Bytes> shown;
};

// Frames filmed from a few camera placements, each showing fresh payloads; filmed once per case.
const std::vector<Shot>& shots(int codes, int strength) {
  static std::map<std::pair<int, int>, std::vector<Shot>> cache;
  auto& v = cache[{codes, strength}];
  if (!v.empty()) return v;
  const CodeLayout l = code_layout(codes);
  for (std::uint64_t placement = 0; placement < kPlacements; ++placement) {
    MagickCamera camera(film_strength(kFilmStrengths[strength]), 900 + placement * 7 + codes);
    std::vector<std::vector<Bytes>> payloads;
    std::vector<YFrame> shown;
    for (std::uint64_t k = 0; k < kPerPlacement; ++k) {
      payloads.push_back(random_payloads(l.columns * l.rows, qr_capacity_l(l.version) - 10,
                                         placement * 1000 + k * 10 + codes));
      shown.push_back(qr_grid(payloads.back(), l.version, l.columns, l.rows));
    }
    auto frames = camera.film(shown);
    for (std::size_t k = 0; k < frames.size(); ++k)
      v.push_back({std::move(frames[k]), payloads[k]});
  }
  return v;
}

void BM_ReadFilmedFrame(benchmark::State& state) {
  const int codes = static_cast<int>(state.range(0));
  const auto& frames = shots(codes, static_cast<int>(state.range(1)));
  state.SetLabel(std::string(kFilmStrengths[state.range(1)]));
  const CodeLayout l = code_layout(codes);
  quillmere::bench::ReaderComparison readers;
  std::size_t i = 0;
  for (auto _ : state) {
    const Shot& s = frames[i++ % frames.size()];
    readers.read(s.frame, l.columns, l.rows, s.shown);
  }
  readers.report(state);
}
BENCHMARK(BM_ReadFilmedFrame)
    ->ArgsProduct({{1, 2, 4, 6}, {0, 1, 2}})
    ->Iterations(kPlacements* kPerPlacement)
    ->Unit(benchmark::kMillisecond);

// A transfer filmed at "moderate" with the reader in real time: a 30 fps camera shoots whatever
// frame the 60 Hz screen shows; the reader takes a shot only when idle (one waits, later ones
// are dropped) and takes as long as it really takes. Shots are filmed in batches as needed.
struct FilmedRun {
  bool rebuilt = false, wrong = false;
  double seconds = 0;
  double codes_shown = 0, codes_read = 0;  // in the shots the reader took
  std::vector<double> read_ms;
};

FilmedRun filmed_transfer(ByteView payload, const LightProfile& profile, std::uint64_t seed) {
  auto stream = FountainStream::create(payload, profile, 8);
  if (!stream) throw std::runtime_error(stream.error().display());
  const double frame_s = profile.vsyncs_held(60) / 60.0, shot_s = 1.0 / 30;
  MagickCamera camera(film_strength("moderate"), seed);
  FountainDecoder decoder;
  CameraCodeReader reader;  // as the receive screen reads
  FilmedRun run;
  double busy_until = 0;
  std::optional<std::pair<YFrame, double>> waiting;
  auto read = [&](const YFrame& f, double start) {
    const auto [c, r] = decoder.scan_grid();
    const auto t0 = std::chrono::steady_clock::now();
    const Payloads got = reader.read(f.width, f.height, f.width, f.luma,
                                     static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(r));
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    busy_until = start + took;
    run.read_ms.push_back(took * 1000);
    run.codes_shown += profile.grid_w * profile.grid_h;
    run.codes_read += static_cast<double>(got.size());
    for (const Bytes& p : got) {
      auto outcome = decoder.push(p);
      if (outcome && std::holds_alternative<FountainDecoder::Done>(*outcome)) {
        run.rebuilt = true;
        run.wrong = std::get<FountainDecoder::Done>(*outcome).payload !=
                    Bytes(payload.begin(), payload.end());
        run.seconds = busy_until;
        return true;
      }
    }
    return false;
  };
  constexpr std::size_t kBatch = 24;
  for (std::uint64_t first = 0; first * shot_s < 4 * stream->pass_frames() * frame_s;
       first += kBatch) {
    std::vector<YFrame> shown;
    for (std::uint64_t i = first; i < first + kBatch; ++i) {
      auto frame = stream->frame(static_cast<std::uint64_t>((i + 0.5) * shot_s / frame_s));
      const RgbaImage img = raster_unique_frame(*frame, 4);
      shown.push_back(from_rgba(img.pixels, img.width, img.height));
    }
    const auto filmed = camera.film(shown);
    for (std::size_t j = 0; j < filmed.size(); ++j) {
      const double t = static_cast<double>(first + j + 1) * shot_s;  // the shot is delivered
      if (waiting && busy_until <= t) {
        if (read(waiting->first, std::max(busy_until, waiting->second))) return run;
        waiting.reset();
      }
      if (busy_until <= t) {
        if (read(filmed[j], t)) return run;
      } else if (!waiting) {
        waiting.emplace(filmed[j], t);
      }
    }
  }
  // Not rebuilt within four passes: the whole time filmed counts, so a failure lowers goodput.
  run.seconds = std::max(busy_until, 4 * stream->pass_frames() * frame_s);
  return run;
}

void BM_FilmedGoodput(benchmark::State& state) {
  const LightSpeed speed(static_cast<LightSpeed::Value>(state.range(0)));
  const LightProfile profile = speed.fit_screen(1280, 800 - 140);
  // About one pass of 26 frames, as a 40 KB pack is at Turbo.
  const auto symbols = static_cast<std::size_t>(profile.grid_w) * profile.grid_h;
  Bytes payload = random_payloads(1, 24 * symbols * *profile.recommended_symbol_size(), 5)[0];
  double seconds = 0, bytes = 0, shown = 0, read = 0;
  std::vector<double> read_ms;
  int failures = 0, wrong = 0;
  std::uint64_t seed = 1;
  for (auto _ : state) {
    const FilmedRun run = filmed_transfer(payload, profile, seed++);
    shown += run.codes_shown;
    read += run.codes_read;
    read_ms.insert(read_ms.end(), run.read_ms.begin(), run.read_ms.end());
    failures += !run.rebuilt;
    wrong += run.wrong;
    seconds += run.seconds;
    bytes += run.rebuilt ? static_cast<double>(payload.size()) : 0;
  }
  state.counters["goodput_Bps"] = seconds > 0 ? bytes / seconds : 0;
  state.counters["profile_Bps"] = profile.bytes_per_sec(8);
  state.counters["fraction"] = seconds > 0 ? bytes / seconds / profile.bytes_per_sec(8) : 0;
  state.counters["failures"] = failures;
  state.counters["wrong"] = wrong;
  state.counters["payload_bytes"] = static_cast<double>(payload.size());
  // Codes read per code on the shots the reader took, and its time per shot.
  state.counters["codes_read"] = shown > 0 ? read / shown : 0;
  state.counters["read_median_ms"] = quillmere::bench::percentile(read_ms, 0.5);
  state.counters["read_p95_ms"] = quillmere::bench::percentile(read_ms, 0.95);
}
BENCHMARK(BM_FilmedGoodput)
    ->Arg(LightSpeed::Reliable)
    ->Arg(LightSpeed::Balanced)
    ->Arg(LightSpeed::Turbo)
    ->Arg(LightSpeed::Max)
    ->Iterations(2)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
