// A 1 GiB folder sent by Wi-Fi from one application state to another (the Wi-Fi button, the
// offer worker, the receiver's Accept, the fetch worker, the messages and the frames that handle
// them, up to the review on one side and "Sent" on the other), against the core doing the same
// in the same run, alternately. Both run over 127.0.0.1: the application's own address choice
// would pick this machine's network address, so the listener is bound to loopback here and
// nothing else of the path is replaced. `app_over_core` is the application's rate as a fraction
// of the core's; `*_peak_MiB` the process's peak resident memory during each (VmHWM, reset
// before each run).
//
// Two benchmarks: the pack made in memory (as up to 256 MiB; forced here for the whole folder)
// against serve_pack, and the folder dropped as it is, which takes the streamed path (read for
// its fingerprint while the offer already listens, served from the files) against
// stream_planned and serve_pending. The receiver is the same in both: a gigabyte is above what
// the history keeps, so the application writes it once through a staging folder into its save
// folder and lists it there, against fetch_arrival into a folder as `quillmere-cli receive -d`
// does.
//
// A third benchmark times the receiver alone: the same sender for both (the core serving the
// folder from its files, read for its fingerprint once before the runs), and the application's
// arrival from Accept to its review screen against fetch_arrival.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "app/app.hpp"
#include "app/desktop_backend.hpp"
#include "offline_backend.hpp"
#include "quillmere/fast/fetch_arrival.hpp"
#include "quillmere/fast/fetch_file.hpp"
#include "quillmere/fast/serve.hpp"
#include "quillmere/fast/transfer.hpp"
#include "quillmere/pack_file.hpp"
#include "quillmere/pack_stream.hpp"
#include "quillmere/selection.hpp"
#include "recent/recent.hpp"

namespace qd = quillmere::desktop;
namespace qf = quillmere::fast;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kFiles = 8;
constexpr std::size_t kFileSize = std::size_t{128} << 20;  // 8 x 128 MiB = 1 GiB

// The folder on disk, written once per build folder (random bytes: stored, not compressed).
const fs::path& folder() {
  static const fs::path dir = [] {
    const fs::path d = fs::path(QM_BINARY_DIR) / "wifi-bench" / "Big";
    fs::create_directories(d);
    std::uint64_t x = 0x9E3779B97F4A7C15ULL;
    std::string data(kFileSize, '\0');
    for (std::size_t f = 0; f < kFiles; ++f) {
      const fs::path p = d / ("part" + std::to_string(f) + ".bin");
      std::error_code ec;
      if (fs::file_size(p, ec) == kFileSize) continue;
      for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        std::memcpy(data.data() + i, &x, 8);
      }
      std::ofstream(p, std::ios::binary)
          .write(data.data(), static_cast<std::streamsize>(kFileSize));
    }
    return d;
  }();
  return dir;
}

// The real backend with the listener on loopback; the sender's kept copy of a pack made in
// memory is not made (disk work after the transfer, not the transfer). Arrivals are unpacked
// into the history as in the application.
class BenchBackend : public qd::testing::LoopbackBackend {
 public:
  std::vector<qd::RecentItem> load_recent() override { return {}; }
  void record_sent(const qd::Pack&, const std::string&, qd::Method, bool) override {}
};

// The folder packed by the application's own pack job.
const qd::Pack& folder_pack() {
  static const qd::Pack pack = [] {
    auto rx = qd::UiChannel::make();
    qd::PackJob job;
    job.paths = {folder()};
    job.single_folder = true;
    job.stream_above = UINT64_MAX;  // in memory, as a selection up to the threshold is
    qd::run_pack_job(job, rx);
    auto m = rx->try_recv();
    if (!m) std::abort();
    auto* packed = std::get_if<qd::msg::Packed>(&*m);
    if (!packed || !packed->result) std::abort();
    return std::move(packed->result->pack);
  }();
  return pack;
}

// CPU seconds of the whole process (every thread, user and system): on a shared machine the wall
// clock depends on the neighbours, the CPU spent per byte much less so.
double process_cpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return sec(u.ru_utime) + sec(u.ru_stime);
}

struct Measured {
  double wall = 0, cpu = 0;  // seconds
  std::uint64_t peak = 0;    // bytes of resident memory at most
};

std::uint64_t status_bytes(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0)
      return std::strtoull(line.c_str() + std::strlen(key), nullptr, 10) << 10;
  return 0;
}

template <typename F>
Measured measure(F&& f) {
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
  const double c0 = process_cpu();
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
          process_cpu() - c0, status_bytes("VmHWM:")};
}

// The receiving side of the core as `quillmere-cli receive -d` runs it: the entries written once
// through a staging folder in the destination and moved into place (into a folder of the
// content's name, as the application places a folder).
bool core_receive(const qf::SocketAddr& addr, const fs::path& into) {
  fs::remove_all(into);
  fs::create_directories(into);
  qf::ArrivalFetch o;
  o.look_in = {into};
  o.choose = [&](const qf::Arrival& a) -> quillmere::Result<qf::Destination> {
    qf::Destination d{qf::Destination::Kind::Folder, into, {}};
    d.place.folder_name = "Big";
    if (!a.manifest) d.kind = qf::Destination::Kind::File;
    return d;
  };
  auto got = qf::fetch_arrival(addr, "2468", o);
  const bool ok = got.has_value() && got->destination.kind == qf::Destination::Kind::Folder &&
                  got->manifest->uncompressed_len == std::uint64_t{kFiles} * kFileSize;
  fs::remove_all(into);
  return ok;
}

fs::path core_inbox() {
  return fs::path(QM_BINARY_DIR) / "wifi-bench" / "core-inbox";
}

// The receiving application's "Save received files to".
fs::path save_dir() {
  return fs::path(QM_BINARY_DIR) / "wifi-bench" / "saved";
}

// The core alone: serve_pack on one thread, the receive on this one.
bool core_transfer(const quillmere::Bytes& bytes) {
  auto l = qf::bind_tcp_listener({qf::IpAddr::loopback_v4(), 0});
  if (!l) return false;
  auto addr = l->local_addr();
  if (!addr) return false;
  qf::CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  auto served = std::async(std::launch::async, [&, l = std::move(*l)]() mutable {
    return qf::serve_pack(std::move(l), "2468", bytes, cancel, nullptr);
  });
  const bool got = core_receive(*addr, core_inbox());
  return served.get().has_value() && got;
}

// The core's streamed send as `quillmere-cli send` runs it: planned, listening at once, read
// for the fingerprint on another thread while it waits, served from the files.
bool core_streamed_transfer() {
  const std::vector<fs::path> paths{folder()};
  auto plan = quillmere::plan_send_paths(paths, true, {});
  if (!plan) return false;
  auto l = qf::bind_tcp_listener({qf::IpAddr::loopback_v4(), 0});
  if (!l) return false;
  auto addr = l->local_addr();
  if (!addr) return false;
  qf::CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  qf::PendingPack pending;
  std::jthread reading([&] {
    auto disk = quillmere::stream_planned(plan->plan);
    if (!disk) return pending.failed(disk.error());
    const auto digest = disk->digest();
    pending.ready(std::make_shared<quillmere::DiskPack>(std::move(*disk)), digest);
  });
  auto served = std::async(std::launch::async, [&, l = std::move(*l)]() mutable {
    return qf::serve_pending(std::move(l), "2468", pending, cancel, nullptr);
  });
  const bool got = core_receive(*addr, core_inbox());
  return served.get().has_value() && got;
}

// Two application states: A offers its pending content (the Wi-Fi button), B accepts with A's
// PIN, and this thread runs both interfaces at their pace on the transfer screens (a frame every
// 15 ms) until B shows the review and A is home with "Sent on this Wi-Fi.". `offer` measures the
// Wi-Fi button (listener, PIN, ticket picture, the worker sharing the pending pack), `transfer` the
// rest: from Accept to both ends, as a person sees it. `before_accept`, when given, runs between
// the two (the streamed benchmark drops the folder there).
bool app_transfer(qd::QuillmereApp& a, qd::QuillmereApp& b, BenchBackend& la, Measured& offer,
                  Measured& transfer, const std::function<void()>& before_offer = {}) {
  b.open_receive();
  bool ok = false;
  transfer = measure([&] {
    if (before_offer) before_offer();
    const double c0 = process_cpu();
    const auto t0 = std::chrono::steady_clock::now();
    a.start_fast_send();
    offer = {std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
             process_cpu() - c0, 0};
    if (a.screen != qd::Screen::FastOffer) return;
    b.wifi.peer = qd::Peer{"Bench-A", {quillmere::fast::IpAddr::loopback_v4(), la.port}};
    b.wifi.pin_input = a.wifi.pin;
    b.accept_incoming();
    while (b.screen != qd::Screen::Review || a.screen != qd::Screen::Home) {
      if (b.screen == qd::Screen::Receive || a.screen == qd::Screen::Preflight) return;
      std::this_thread::sleep_for(15ms);
      a.begin_frame({});
      b.begin_frame({});
    }
    ok = b.review.shown && b.review.shown->item.bytes == std::uint64_t{kFiles} * kFileSize &&
         a.status.text == "Sent on this Wi-Fi.";
    // The arrival, placed there: a gigabyte each time, removed within the time as the core's is.
    fs::remove_all(save_dir());
  });
  return ok;
}

struct Totals {
  Measured core, app, offer;
  std::uint64_t core_peak = 0, app_peak = 0;
  void add(const Measured& c, const Measured& o, const Measured& m) {
    core.wall += c.wall, core.cpu += c.cpu;
    app.wall += m.wall, app.cpu += m.cpu;
    offer.wall += o.wall, offer.cpu += o.cpu;
    core_peak = std::max(core_peak, c.peak);
    app_peak = std::max(app_peak, m.peak);
  }
  void report(benchmark::State& state) const {
    const double n = static_cast<double>(state.iterations());
    const double bytes = static_cast<double>(kFiles * kFileSize) * n;
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["app_MiBps"] = bytes / app.wall / (1 << 20);
    state.counters["core_MiBps"] = bytes / core.wall / (1 << 20);
    // Target: at least 0.9 (the application loses at most a tenth to its own work).
    state.counters["app_over_core"] = core.wall / app.wall;
    // The same by CPU seconds per byte, which the neighbours on a shared machine disturb far less.
    state.counters["app_over_core_cpu"] = core.cpu / app.cpu;
    state.counters["app_cpu_s"] = app.cpu / n;
    state.counters["core_cpu_s"] = core.cpu / n;
    // The Wi-Fi button alone.
    state.counters["offer_s"] = offer.wall / n;
    state.counters["offer_cpu_s"] = offer.cpu / n;
    state.counters["app_peak_MiB"] = static_cast<double>(app_peak) / (1 << 20);
    state.counters["core_peak_MiB"] = static_cast<double>(core_peak) / (1 << 20);
  }
};

struct Apps {
  Apps() {
    const fs::path config = fs::path(QM_BINARY_DIR) / "wifi-bench" / "config";
    setenv("QUILLMERE_CONFIG_DIR", config.c_str(), 1);
    qd::Settings sa, sb;
    sa.device_name = "Bench-A";
    sb.device_name = "Bench-B";
    sb.save_received_to = save_dir().string();
    auto backend_a = std::make_unique<BenchBackend>();
    la = backend_a.get();
    a = std::make_unique<qd::QuillmereApp>(std::move(backend_a), sa, std::vector<std::string>{});
    b = std::make_unique<qd::QuillmereApp>(std::make_unique<BenchBackend>(), sb,
                                           std::vector<std::string>{});
  }
  ~Apps() {
    // The kept copies of both sides: gigabytes that only this benchmark wanted.
    quillmere::desktop::recent::clear();
  }
  BenchBackend* la = nullptr;
  std::unique_ptr<qd::QuillmereApp> a, b;
};

// Each iteration moves the folder once through the core and once through the applications, so
// that both see the same neighbours; the manual time is the applications'.
template <typename Core, typename App>
void alternate(benchmark::State& state, Core&& run_core_once, App&& run_app_once) {
  Totals t;
  bool app_first = false;
  for (auto _ : state) {
    // Whichever goes first takes memory the other just gave back: alternate the order.
    bool core_ok = false, app_ok = false;
    Measured c, offer, m;
    auto run_core = [&] { c = measure([&] { core_ok = run_core_once(); }); };
    auto run_app = [&] { app_ok = run_app_once(offer, m); };
    if (app_first)
      run_app(), run_core();
    else
      run_core(), run_app();
    app_first = !app_first;
    if (!core_ok || !app_ok) {
      state.SkipWithError(core_ok ? "the applications' transfer failed" : "core transfer failed");
      return;
    }
    t.add(c, offer, m);
    state.SetIterationTime(m.wall);
  }
  t.report(state);
}

// The pack made in memory (forced for this size) and offered from there.
void BM_WifiFolder1GiB_AppVsCore(benchmark::State& state) {
  const qd::Pack& pack = folder_pack();
  Apps apps;
  apps.a->tx->try_send(qd::msg::Packed{qd::msg::PackedPack{pack, {}}});
  apps.a->begin_frame({});
  alternate(
      state, [&] { return core_transfer(pack.bytes); },
      [&](Measured& offer, Measured& m) {
        return app_transfer(*apps.a, *apps.b, *apps.la, offer, m);
      });
}

// The folder dropped as it is: planned, shown, offered at once and read while the receiver
// waits, then served from the files. The application's time runs from the drop.
void BM_WifiFolder1GiB_Streamed(benchmark::State& state) {
  folder();
  Apps apps;
  alternate(
      state, [] { return core_streamed_transfer(); },
      [&](Measured& offer, Measured& m) {
        qd::QuillmereApp& a = *apps.a;
        return app_transfer(a, *apps.b, *apps.la, offer, m, [&] {
          a.go_home();
          a.start_pack_paths({folder()}, true);
          while (a.screen != qd::Screen::Preflight) {
            std::this_thread::sleep_for(5ms);
            a.begin_frame({});
          }
        });
      });
}

// The folder as the core serves it from its files, read once for its fingerprint.
std::shared_ptr<quillmere::DiskPack> folder_on_disk() {
  static const std::shared_ptr<quillmere::DiskPack> pack = [] {
    const std::vector<fs::path> paths{folder()};
    auto plan = quillmere::plan_send_paths(paths, true, {});
    if (!plan) std::abort();
    auto disk = quillmere::stream_planned(plan->plan);
    if (!disk) std::abort();
    return std::make_shared<quillmere::DiskPack>(std::move(*disk));
  }();
  return pack;
}

// One offer of the folder from its files on 127.0.0.1; `receive` fetches it. True when both ends
// succeeded.
bool serve_folder_to(const std::function<bool(const qf::SocketAddr&)>& receive) {
  auto l = qf::bind_tcp_listener({qf::IpAddr::loopback_v4(), 0});
  if (!l) return false;
  auto addr = l->local_addr();
  if (!addr) return false;
  qf::CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  qf::PendingPack pending;
  const auto pack = folder_on_disk();
  pending.ready(pack, pack->digest());
  auto served = std::async(std::launch::async, [&, l = std::move(*l)]() mutable {
    return qf::serve_pending(std::move(l), "2468", pending, cancel, nullptr);
  });
  const bool got = receive(*addr);
  if (!got) cancel->store(true);
  return served.get().has_value() && got;
}

// The application's arrival of a gigabyte (above what the history keeps, so placed in the save
// folder) from Accept to the review screen, frames every 15 ms as the window runs them, against
// the core's fetch_arrival into a folder (the command line's path). The sender is the same core
// offer in both.
void BM_WifiArrival1GiB_AppVsFetchArrival(benchmark::State& state) {
  folder_on_disk();
  Apps apps;
  qd::QuillmereApp& b = *apps.b;
  alternate(
      state,
      [] {
        return serve_folder_to(
            [](const qf::SocketAddr& a) { return core_receive(a, core_inbox()); });
      },
      [&](Measured&, Measured& m) {
        bool ok = false;
        m = measure([&] {
          ok = serve_folder_to([&](const qf::SocketAddr& addr) {
            b.go_home();
            b.open_receive();
            b.wifi.peer = qd::Peer{"Bench-A", addr};
            b.wifi.pin_input = "2468";
            b.accept_incoming();
            while (b.screen == qd::Screen::FastTransfer) {
              std::this_thread::sleep_for(15ms);
              b.begin_frame({});
            }
            return b.screen == qd::Screen::Review && b.review.shown &&
                   b.review.shown->item.only_listed &&
                   b.review.shown->item.bytes == std::uint64_t{kFiles} * kFileSize;
          });
          fs::remove_all(save_dir());  // within the time, as the core's receive removes its own
        });
        return ok;
      });
}

}  // namespace

BENCHMARK(BM_WifiArrival1GiB_AppVsFetchArrival)
    ->UseManualTime()
    ->Iterations(2)
    ->Repetitions(3)
    ->ComputeStatistics("min",
                        [](const std::vector<double>& v) {
                          return *std::min_element(v.begin(), v.end());
                        })
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WifiFolder1GiB_AppVsCore)
    ->UseManualTime()
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WifiFolder1GiB_Streamed)
    ->UseManualTime()
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
