// A 1 GiB folder sent by Wi-Fi from one application state to another (the Wi-Fi button, the
// offer worker, the receiver's Accept, the fetch worker, the messages and the frames that handle
// them, up to the review on one side and "Sent" on the other), against the core serve_pack and
// fetch_pack moving the same pack bytes in the same run, alternately. Both run over 127.0.0.1: the
// application's own address choice would pick this machine's network address, so the listener
// is bound to loopback here and nothing else of the path is replaced. `app_over_core` is the
// application's rate as a fraction of the core's.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app/app.hpp"
#include "app/desktop_backend.hpp"
#include "offline_backend.hpp"
#include "quillmere/fast/transfer.hpp"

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

// The real backend with the listener on loopback; arrivals and sends are noted instead of being
// copied into the history (that is disk work after the transfer, not the transfer).
class BenchBackend : public qd::testing::LoopbackBackend {
 public:
  std::expected<qd::ReviewState, std::string> record_received(const quillmere::Bytes& bytes,
                                                              qd::Method method, bool) override {
    received = bytes.size();
    qd::ReviewState st;
    st.item.method = method;
    return st;
  }
  std::vector<qd::RecentItem> load_recent() override { return {}; }
  void record_sent(const qd::Pack&, const std::string&, qd::Method, bool) override {}

  std::size_t received = 0;
};

// The folder packed by the application's own pack job.
const qd::Pack& folder_pack() {
  static const qd::Pack pack = [] {
    auto rx = qd::UiChannel::make();
    qd::PackJob job;
    job.paths = {folder()};
    job.single_folder = true;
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
};

template <typename F>
Measured measure(F&& f) {
  const double c0 = process_cpu();
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
          process_cpu() - c0};
}

// The core alone: serve_pack on one thread, fetch_pack on this one.
bool core_transfer(const quillmere::Bytes& bytes) {
  auto l = qf::bind_tcp_listener({qf::IpAddr::loopback_v4(), 0});
  if (!l) return false;
  auto addr = l->local_addr();
  if (!addr) return false;
  qf::CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  auto served = std::async(std::launch::async, [&, l = std::move(*l)]() mutable {
    return qf::serve_pack(std::move(l), "2468", bytes, cancel, nullptr);
  });
  auto got = qf::fetch_pack(*addr, "2468", nullptr);
  return served.get().has_value() && got && got->size() == bytes.size();
}

// Two application states: A offers its pending pack (the Wi-Fi button), B accepts with A's PIN,
// and this thread runs both interfaces at their pace on the transfer screens (a frame every
// 15 ms) until B shows the review and A is home with "Sent on this Wi-Fi.". `offer` measures the
// Wi-Fi button (listener, PIN, ticket picture, the worker sharing the pending pack), `transfer` the
// rest: from Accept to both ends, as a person sees it.
bool app_transfer(qd::QuillmereApp& a, qd::QuillmereApp& b, BenchBackend& la, BenchBackend& lb,
                  Measured& offer, Measured& transfer) {
  b.open_receive();
  lb.received = 0;
  offer = measure([&] { a.start_fast_send(); });
  bool ok = false;
  transfer = measure([&] {
    b.peer = qd::Peer{"Bench-A", {quillmere::fast::IpAddr::loopback_v4(), la.port}};
    b.pin_input = a.pin;
    b.accept_incoming();
    while (b.screen != qd::Screen::Review || a.screen != qd::Screen::Home) {
      if (b.screen == qd::Screen::Receive || a.screen == qd::Screen::Preflight) return;
      std::this_thread::sleep_for(15ms);
      a.begin_frame({});
      b.begin_frame({});
    }
    ok = lb.received == a.pending_pack->bytes.size() && a.status == "Sent on this Wi-Fi.";
  });
  return ok;
}

// Each iteration moves the pack once through the core and once through the applications, so
// that both see the same neighbours; the manual time is the applications'.
void BM_WifiFolder1GiB_AppVsCore(benchmark::State& state) {
  const qd::Pack& pack = folder_pack();
  const fs::path config = fs::path(QM_BINARY_DIR) / "wifi-bench" / "config";
  setenv("QUILLMERE_CONFIG_DIR", config.c_str(), 1);
  qd::Settings sa, sb;
  sa.device_name = "Bench-A";
  sb.device_name = "Bench-B";
  auto backend_a = std::make_unique<BenchBackend>();
  auto backend_b = std::make_unique<BenchBackend>();
  BenchBackend& la = *backend_a;
  BenchBackend& lb = *backend_b;
  qd::QuillmereApp a(std::move(backend_a), sa, {});
  qd::QuillmereApp b(std::move(backend_b), sb, {});
  a.tx->try_send(qd::msg::Packed{qd::msg::PackedPack{pack, {}}});
  a.begin_frame({});

  Measured core_sum, app_sum, offer_sum;
  bool app_first = false;
  for (auto _ : state) {
    // Whichever goes first takes memory the other just gave back: alternate the order.
    bool core_ok = false, app_ok = false;
    Measured c, offer, m;
    auto run_core = [&] { c = measure([&] { core_ok = core_transfer(pack.bytes); }); };
    auto run_app = [&] { app_ok = app_transfer(a, b, la, lb, offer, m); };
    if (app_first)
      run_app(), run_core();
    else
      run_core(), run_app();
    app_first = !app_first;
    if (!core_ok || !app_ok) {
      state.SkipWithError(("transfer failed: " + b.status + " / " + a.status).c_str());
      return;
    }
    core_sum.wall += c.wall, core_sum.cpu += c.cpu;
    app_sum.wall += m.wall, app_sum.cpu += m.cpu;
    offer_sum.wall += offer.wall, offer_sum.cpu += offer.cpu;
    state.SetIterationTime(m.wall);
  }
  const double bytes = static_cast<double>(pack.bytes.size()) * state.iterations();
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["app_MiBps"] = bytes / app_sum.wall / (1 << 20);
  state.counters["core_MiBps"] = bytes / core_sum.wall / (1 << 20);
  // Target: at least 0.9 (the application loses at most a tenth to its own work).
  state.counters["app_over_core"] = core_sum.wall / app_sum.wall;
  // The same by CPU seconds per byte, which the neighbours on a shared machine disturb far less.
  state.counters["app_over_core_cpu"] = core_sum.cpu / app_sum.cpu;
  state.counters["app_cpu_s"] = app_sum.cpu / state.iterations();
  // The Wi-Fi button before the receiver accepts, and the rate counting it in.
  state.counters["offer_s"] = offer_sum.wall / state.iterations();
  state.counters["offer_cpu_s"] = offer_sum.cpu / state.iterations();
  state.counters["app_with_offer_over_core"] = core_sum.wall / (app_sum.wall + offer_sum.wall);
  state.counters["core_cpu_s"] = core_sum.cpu / state.iterations();
}

}  // namespace

BENCHMARK(BM_WifiFolder1GiB_AppVsCore)
    ->UseManualTime()
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
