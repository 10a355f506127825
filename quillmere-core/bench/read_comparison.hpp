#pragma once
// The reading pipeline against each QR library alone on the same frames, for the reading
// benchmarks; the pipeline both on each frame alone and as a camera's reader that remembers where
// the previous frame's codes were (the frames of a case come camera placement by placement).
// Times are wall milliseconds (the pipeline may use a second core) beside the CPU milliseconds of
// all threads; codes are distinct payloads per frame, and a payload that was not shown counts as
// wrong.

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <vector>

#include "quillmere/camera_reader.hpp"
#include "quillmere/luma.hpp"
#include "quillmere/qrread.hpp"

namespace quillmere::bench {

inline double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * (v.size() - 1) + 0.5))];
}

inline double process_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct Timed {
  double wall_ms, cpu_ms;
};
template <typename F>
Timed timed(F&& f) {
  const auto w0 = std::chrono::steady_clock::now();
  const double c0 = process_cpu_ms();
  f();
  return {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - w0).count(),
          process_cpu_ms() - c0};
}

class ReaderComparison {
 public:
  // Reads the frame with the pipeline (expecting `columns` x `rows`, time budget on), then with
  // each library alone on the whole frame; `shown` holds the payloads on screen.
  void read(const YFrame& f, std::uint32_t columns, std::uint32_t rows,
            const std::vector<Bytes>& shown) {
    Payloads pipe, cam, zxing, zbar;
    record(pipe_, timed([&] {
             pipe = decode_qr_from_luma_grid(f.width, f.height, f.width, f.luma,
                                             static_cast<std::uint8_t>(columns),
                                             static_cast<std::uint8_t>(rows));
           }),
           pipe, shown);
    record(camera_side_, timed([&] {
             cam =
                 camera_.read(f.width, f.height, f.width, f.luma,
                              static_cast<std::uint8_t>(columns), static_cast<std::uint8_t>(rows));
           }),
           cam, shown);
    record(zxing_, timed([&] { decode_with_primary_reader(f.luma, f.width, f.height, zxing); }),
           zxing, shown);
    record(zbar_, timed([&] { decode_with_secondary_reader(f.luma, f.width, f.height, zbar); }),
           zbar, shown);
  }

  void report(benchmark::State& state) const {
    auto put = [&](const char* name, const Side& s) {
      const std::string n(name);
      state.counters[n + "_codes"] =
          s.codes / static_cast<double>(std::max<std::size_t>(1, s.wall.size()));
      state.counters[n + "_median_ms"] = percentile(s.wall, 0.5);
      state.counters[n + "_p95_ms"] = percentile(s.wall, 0.95);
      state.counters[n + "_cpu_median_ms"] = percentile(s.cpu, 0.5);
      state.counters[n + "_wrong"] = s.wrong;
    };
    put("pipe", pipe_);
    put("cam", camera_side_);
    put("zxing", zxing_);
    put("zbar", zbar_);
    const double slower = std::max(percentile(zxing_.wall, 0.5), percentile(zbar_.wall, 0.5));
    if (slower > 0) {
      state.counters["pipe_over_slower"] = percentile(pipe_.wall, 0.5) / slower;
      state.counters["cam_over_slower"] = percentile(camera_side_.wall, 0.5) / slower;
    }
  }

 private:
  struct Side {
    std::vector<double> wall, cpu;
    double codes = 0, wrong = 0;
  };
  static void record(Side& s, Timed t, const Payloads& got, const std::vector<Bytes>& shown) {
    s.wall.push_back(t.wall_ms);
    s.cpu.push_back(t.cpu_ms);
    const std::set<Bytes> distinct_got(got.begin(), got.end());
    s.codes += static_cast<double>(distinct_got.size());
    for (const auto& p : distinct_got) {
      if (std::find(shown.begin(), shown.end(), p) == shown.end()) ++s.wrong;
    }
  }
  Side pipe_, camera_side_, zxing_, zbar_;
  CameraCodeReader camera_;
};

}  // namespace quillmere::bench
