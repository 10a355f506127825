// Receiving by codes between two displays, as two computers would: the sending peer shows a
// 100 KB pack on one virtual display, and the receiving window on another reads it through the
// x11 camera. Measured: the time from opening Receive to the review screen, at each speed,
// reported with the ratio against the profile's nominal time (frames of one pass over the
// distinct frame rate). The sender does not always show its profile's rate: modules drawn smaller
// than 5 pixels slow it to 7 or 5 frames per second, and a virtual display repaints as fast as
// the processor lets it. So the frames it actually showed are counted too: `passes_shown` is the
// receive time in passes of what was on the screen (1 = the receiver needed one pass).
//
// With replies (BM_SenderStopsByItself), the sender watches the receiving window through its own
// x11 camera: measured is the time from opening Receive until the sender stops by itself, beside
// the time to the review screen, against the same speed's run without replies (`over_plain`: the
// time to the sender's stop over the time to review without replies, where the sender never
// stops), with the profile the sender settled on. BM_ShownWhileWatching counts the distinct
// frames per second the sender shows with and without its watch running (the watched window shows
// no reply, so the rate never steps and the reader looks at every frame in vain).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "settings.hpp"
#include "two_displays.hpp"
#include "window_harness.hpp"

using namespace std::chrono_literals;
using namespace qm_test;
using Clock = std::chrono::steady_clock;

namespace {

struct Bench {
  VirtualDisplay sender, receiver;
  std::unique_ptr<WindowDriver> driver;
  fs::path folder;
};

Bench* g_bench = nullptr;
// Seconds from Receive to review without replies, per benchmark row name, for the rows with them.
std::map<std::string, double> g_plain_secs;
double g_plain_shown_fps = 0;

// Both displays, the receiving window and the folder to send, made once for every speed.
Bench* bench() {
  static Bench* b = g_bench = []() -> Bench* {
    // The sending computer's screen: 1920 x 1080 at one pixel per point.
    auto a = VirtualDisplay::start("1920x1080x24");
    auto r = VirtualDisplay::start("1280x800x24");
    if (!a || !r) return nullptr;
    const fs::path root = build_dir() / "receive-bench";
    setenv("DISPLAY", r->name.c_str(), 1);
    fs::remove_all(root / "receiver-config");
    setenv("QUILLMERE_CONFIG_DIR", (root / "receiver-config").c_str(), 1);
    qd::Settings s = qd::Settings::load();
    s.fast_enabled = false;  // discovery would reach the machine's real network
    (void)s.save();
    auto driver = WindowDriver::open(root / "shots");
    if (!driver) return nullptr;
    // One file of random bytes: the pack stays at 100 KB, nothing to compress.
    const fs::path folder = root / "Hundred";
    fs::remove_all(folder);
    fs::create_directories(folder);
    quillmere::Bytes data(100 * 1024 - 256);
    std::uint32_t x = 99;
    for (auto& v : data) v = static_cast<std::uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
    std::ofstream(folder / "data.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    return new Bench{std::move(*a), std::move(*r), std::move(driver), folder};
  }();
  return b;
}

// `fill`: the sender's window fills its screen, as a maximised window would; otherwise it keeps
// its opening size (1180 x 760).
void BM_ReceiveToReview(benchmark::State& state, const char* speed, bool fill) {
  Bench* b = bench();
  if (!b) {
    state.SkipWithError("no virtual displays");
    return;
  }
  auto sender =
      start_peer(QM_PEER_SENDER_PATH, b->sender.name,
                 build_dir() / "receive-bench" / "sender-config", b->folder, speed, {}, fill);
  if (!sender || sender->nominal_secs() <= 0) {
    state.SkipWithError(sender ? "no profile" : sender.error().c_str());
    return;
  }
  setenv("QUILLMERE_CAMERA", sender->camera_setting(b->sender.name).c_str(), 1);
  const auto limit = std::chrono::duration<double>(sender->nominal_secs() * 10 + 30);
  double total = 0, camera_fps = 0, read_fps = 0, to_header = 0, pieces = 0, k = 0, dups = 0,
         damaged = 0, shown = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    auto log = std::make_shared<RecordingBackend::Log>();
    auto app = qd::QuillmereApp::create(std::make_unique<RecordingBackend>(log), {});
    const auto shown_before = sender->shown_frames();
    const auto t0 = Clock::now();
    app->open_receive();
    std::optional<double> header_at;
    qd::ReceiveStats last = app->receive.stats;
    // The window repaints every 15 ms while receiving.
    while (app->screen == qd::Screen::Receive && Clock::now() - t0 < limit) {
      const auto next = Clock::now() + 15ms;
      b->driver->frames(*app, 1);
      last = app->receive.stats;  // the review screen's arrival starts the next visit afresh
      if (!header_at && app->receive.stats.header_known)
        header_at = std::chrono::duration<double>(Clock::now() - t0).count();
      std::this_thread::sleep_until(next);
    }
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    if (app->screen != qd::Screen::Review || app->review.shown->item.hash != sender->hash) {
      state.SkipWithError("the pack did not arrive");
      return;
    }
    const auto shown_after = sender->shown_frames();
    if (!shown_before || !shown_after) {
      state.SkipWithError("the sender did not count its frames");
      return;
    }
    state.SetIterationTime(secs);
    shown += static_cast<double>(*shown_after - *shown_before);
    camera_fps += app->receive.stats.camera_fps;
    read_fps += app->receive.stats.read_fps;
    to_header += header_at.value_or(secs);
    pieces += static_cast<double>(last.pieces);
    k += last.k.value_or(0);
    dups += static_cast<double>(last.duplicates);
    damaged += last.damaged;
    total += secs;
    ++runs;
  }
  state.counters["nominal_s"] = sender->nominal_secs();
  state.counters["ratio"] = runs ? total / static_cast<double>(runs) / sender->nominal_secs() : 0;
  state.counters["pass_frames"] = static_cast<double>(sender->pass_frames);
  if (runs) {
    // Where the time went: the wait for the first header, and what the reader saw until the end.
    const double n = static_cast<double>(runs);
    state.counters["to_header_s"] = to_header / n;
    state.counters["pieces"] = pieces / n;
    state.counters["k"] = k / n;
    state.counters["duplicates"] = dups / n;
    state.counters["damaged"] = damaged / n;
    // What the sender really showed: distinct frames per second, and the receive time in passes.
    state.counters["shown_fps"] = shown / total;
    state.counters["passes_shown"] = shown / n / static_cast<double>(sender->pass_frames);
  }
  if (runs) g_plain_secs[std::string(speed) + (fill ? "_filled" : "")] = total / double(runs);
  state.counters["fps"] = sender->fps;
  // Where the time goes: frames the camera delivered and the reader finished, per second, in the
  // last whole second of each run.
  if (runs) {
    state.counters["camera_fps"] = camera_fps / static_cast<double>(runs);
    state.counters["read_fps"] = read_fps / static_cast<double>(runs);
  }
}

// The sender watches the receiving window and stops by itself once the receiver has everything.
void BM_SenderStopsByItself(benchmark::State& state, const char* speed, bool fill) {
  Bench* b = bench();
  if (!b) {
    state.SkipWithError("no virtual displays");
    return;
  }
  const std::string key = std::string(speed) + (fill ? "_filled" : "");
  double to_stop = 0, to_review = 0, shown = 0, fps = 0, codes = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    // A fresh sender each time: it stops by itself, and its rate starts again from its speed.
    auto sender =
        start_peer(QM_PEER_SENDER_PATH, b->sender.name,
                   build_dir() / "receive-bench" / "watching-config", b->folder, speed, {}, fill,
                   {{"QM_PEER_WATCH", "1"},
                    {"QUILLMERE_CAMERA", b->driver->camera_setting(b->receiver.name)}});
    if (!sender) {
      state.SkipWithError(sender.error().c_str());
      return;
    }
    setenv("QUILLMERE_CAMERA", sender->camera_setting(b->sender.name).c_str(), 1);
    auto log = std::make_shared<RecordingBackend::Log>();
    auto app = qd::QuillmereApp::create(std::make_unique<RecordingBackend>(log), {});
    const auto shown_before = sender->shown_frames();
    const auto t0 = Clock::now();
    app->open_receive();
    std::optional<double> review_at;
    std::optional<std::string> stopped;
    const auto limit = std::chrono::duration<double>(sender->nominal_secs() * 10 + 30);
    while (!stopped && Clock::now() - t0 < limit) {
      const auto next = Clock::now() + 15ms;
      b->driver->frames(*app, 1);
      if (!review_at && app->screen != qd::Screen::Receive)
        review_at = std::chrono::duration<double>(Clock::now() - t0).count();
      while (auto l = sender->process.line(3ms))
        if (l->rfind("stopped ", 0) == 0) stopped = l->substr(8);
      std::this_thread::sleep_until(next);
    }
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!review_at || !stopped) {
      state.SkipWithError(review_at ? "the sender did not stop" : "the pack did not arrive");
      return;
    }
    const auto shown_after = sender->shown_frames();
    double shown_secs = 0;
    unsigned settled_fps = 0, columns = 0, rows = 0;
    std::istringstream(*stopped) >> shown_secs >> settled_fps >> columns >> rows;
    state.SetIterationTime(secs);
    to_stop += secs;
    to_review += *review_at;
    fps += settled_fps;
    codes += columns * rows;
    if (shown_before && shown_after) shown += double(*shown_after - *shown_before);
    ++runs;
  }
  if (!runs) return;
  const double n = double(runs);
  state.counters["to_stop_s"] = to_stop / n;
  state.counters["to_review_s"] = to_review / n;
  state.counters["stop_after_review_s"] = (to_stop - to_review) / n;
  if (auto it = g_plain_secs.find(key); it != g_plain_secs.end())
    state.counters["over_plain"] = to_stop / n / it->second;
  state.counters["settled_fps"] = fps / n;
  state.counters["settled_codes"] = codes / n;
  state.counters["shown_fps"] = shown / to_stop;
}

// Distinct frames per second the sender shows over 6 seconds, with or without its watch.
void BM_ShownWhileWatching(benchmark::State& state, bool watch) {
  Bench* b = bench();
  if (!b) {
    state.SkipWithError("no virtual displays");
    return;
  }
  // The receiving window shows its home screen: a picture left from an earlier run may hold a
  // reply that says done about this very pack.
  {
    auto log = std::make_shared<RecordingBackend::Log>();
    auto home = qd::QuillmereApp::create(std::make_unique<RecordingBackend>(log), {});
    b->driver->frames(*home, 3);
  }
  std::map<std::string, std::string> env;
  if (watch) {
    env = {{"QM_PEER_WATCH", "1"},
           {"QUILLMERE_CAMERA", b->driver->camera_setting(b->receiver.name)}};
  }
  auto sender = start_peer(QM_PEER_SENDER_PATH, b->sender.name,
                           build_dir() / "receive-bench" / "shown-config", b->folder, "turbo", {},
                           false, env);
  if (!sender) {
    state.SkipWithError(sender.error().c_str());
    return;
  }
  std::this_thread::sleep_for(1s);  // the watch's camera and reader are running
  double frames = 0, total = 0;
  for (auto _ : state) {
    const auto before = sender->shown_frames();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(6s);
    const auto after = sender->shown_frames();
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!before || !after) {
      state.SkipWithError("the sender did not count its frames");
      return;
    }
    state.SetIterationTime(secs);
    frames += double(*after - *before);
    total += secs;
  }
  const double shown_fps = total > 0 ? frames / total : 0;
  state.counters["shown_fps"] = shown_fps;
  state.counters["profile_fps"] = sender->fps;
  if (!watch) g_plain_shown_fps = shown_fps;
  if (watch && g_plain_shown_fps > 0)
    state.counters["over_unwatched"] = shown_fps / g_plain_shown_fps;
}

double least(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

}  // namespace

int main(int argc, char** argv) {
  for (const char* speed : {"reliable", "balanced", "turbo", "max"}) {
    for (const bool fill : {false, true}) {
      const std::string name = std::string("BM_ReceiveToReview/") + speed + (fill ? "_filled" : "");
      benchmark::RegisterBenchmark(name.c_str(), BM_ReceiveToReview, speed, fill)
          ->UseManualTime()
          ->Iterations(3)
          ->Unit(benchmark::kSecond);
    }
  }
  for (const char* speed : {"reliable", "balanced", "turbo", "max"}) {
    const std::string name = std::string("BM_SenderStopsByItself/") + speed;
    benchmark::RegisterBenchmark(name.c_str(), BM_SenderStopsByItself, speed, false)
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(3)
        ->ComputeStatistics("min", least)
        ->Unit(benchmark::kSecond);
  }
  for (const bool watch : {false, true}) {
    const std::string name = std::string("BM_ShownWhileWatching/") + (watch ? "watching" : "plain");
    benchmark::RegisterBenchmark(name.c_str(), BM_ShownWhileWatching, watch)
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(3)
        ->ComputeStatistics("min", least)
        ->Unit(benchmark::kSecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The window closes, then both X servers stop.
  delete g_bench;
  return 0;
}
