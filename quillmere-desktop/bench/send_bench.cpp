// The send path's costs: from a dropped 5 MB folder to the first code frame (packing and its
// summary, session start, first raster), against packing alone as the peer; and the codes
// screen's cost per repaint at 60 Hz for each speed, against building one frame as the peer.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "app/app.hpp"
#include "app/backend.hpp"
#include "light/session.hpp"
#include "quillmere/selection.hpp"

namespace qd = quillmere::desktop;
namespace fs = std::filesystem;

namespace {

// 20 files of 256 KiB: half random (stored), half text-like (compresses).
const fs::path& folder() {
  static const fs::path dir = [] {
    const fs::path d = fs::path(QM_BINARY_DIR) / "send-bench" / "Five";
    fs::remove_all(d);
    fs::create_directories(d);
    std::uint32_t x = 1;
    for (int f = 0; f < 20; ++f) {
      std::string data(256 * 1024, '\0');
      for (std::size_t i = 0; i < data.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        data[i] = f % 2 ? static_cast<char>(x >> 24) : static_cast<char>('a' + (x >> 28));
      }
      std::ofstream(d / ("file" + std::to_string(f) + ".bin"), std::ios::binary) << data;
    }
    return d;
  }();
  return dir;
}

qd::Settings settings_for(const char* speed) {
  qd::Settings s;
  s.speed = speed;
  return s;
}

void BM_PackOnly(benchmark::State& state) {
  const std::vector<fs::path> paths{folder()};
  for (auto _ : state) {
    auto sel = quillmere::pack_send_paths(paths, true, {});
    benchmark::DoNotOptimize(sel);
  }
}
BENCHMARK(BM_PackOnly)->Unit(benchmark::kMillisecond);

void BM_DropToFirstFrame(benchmark::State& state) {
  qd::PackJob job;
  job.paths = {folder()};
  job.single_folder = true;
  const qd::Settings s = settings_for("reliable");
  for (auto _ : state) {
    auto tx = qd::UiChannel::make();
    qd::run_pack_job(job, tx);
    auto m = std::get<qd::msg::Packed>(*tx->try_recv());
    const auto profile = qd::choose_profile(s, 1180, 760, 2);
    auto session = qd::LightSendSession::encode(m.result->pack.bytes, profile, 60);
    auto frame = session->render();
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(BM_DropToFirstFrame)->Unit(benchmark::kMillisecond);

// One repaint of the codes screen at 60 Hz: the tick, and the frame build when one is due.
void BM_CodesRepaint(benchmark::State& state) {
  static const char* speeds[] = {"reliable", "balanced", "turbo", "max"};
  const char* speed = speeds[state.range(0)];
  const auto profile = qd::choose_profile(settings_for(speed), 1180, 760, 2);
  quillmere::Bytes payload(2 << 20);
  std::uint32_t x = 3;
  for (auto& b : payload) b = static_cast<std::uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
  auto session = qd::LightSendSession::encode(payload, profile, 60);
  for (auto _ : state) {
    if (session->tick()) {
      auto img = session->render();
      benchmark::DoNotOptimize(img);
    }
  }
  state.SetLabel(std::string(speed) + " held " + std::to_string(session->vsyncs_held) + " v" +
                 std::to_string(profile.qr_version) + " " + std::to_string(profile.grid_w) + "x" +
                 std::to_string(profile.grid_h));
}
BENCHMARK(BM_CodesRepaint)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// The peer: building and rasterising one frame every repaint.
void BM_CodesFrameBuild(benchmark::State& state) {
  static const char* speeds[] = {"reliable", "balanced", "turbo", "max"};
  const auto profile = qd::choose_profile(settings_for(speeds[state.range(0)]), 1180, 760, 2);
  quillmere::Bytes payload(2 << 20, 9);
  auto session = qd::LightSendSession::encode(payload, profile, 60);
  for (auto _ : state) {
    ++session->frame_index;
    auto img = session->render();
    benchmark::DoNotOptimize(img);
  }
}
BENCHMARK(BM_CodesFrameBuild)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
