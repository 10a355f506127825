// Whole Wi-Fi sends over loopback, from the start of the send to the last file written by the
// receiver, with the sender and the receiver in processes of their own so that each side's peak
// resident memory is its own:
//   - a 1 GiB folder (four 256 MiB files) by the streamed path (read and hashed in one pass,
//     served from the files) against the in-memory path (packed into memory, then served);
//     target: streamed / in-memory at most 1.1;
//   - 20,000 files of 1 to 8 KiB by the path a send picks for them, by the streamed path, and by
//     `tar -c` into a TCP connection read by `tar -x` (what `tar | nc` and `nc | tar` do, without
//     nc's copy); target: at least 0.5 of tar's rate;
//   - QM_BENCH_STREAM_GIB (unset: skipped) 1 GiB files plus the 20,000 small ones by the streamed
//     path, for the rate and each side's memory (target: at most 256 MiB each).
// The receiver is the command line's: the entries written once, as they arrive, into the
// destination's staging folder, flushed and moved into place (fetch_arrival). `pin_s` is the
// time from the start of the send until the command line would show the PIN (the selection
// planned, the listener up).
// The folders are made under QM_BENCH_DIR (default: the temporary folder) and removed by the
// last benchmark.

#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "fast_support.hpp"
#include "quillmere/fast/fetch_arrival.hpp"
#include "quillmere/fast/serve.hpp"
#include "quillmere/pack_stream.hpp"
#include "quillmere/selection.hpp"

using namespace quillmere;
using namespace quillmere::fast;
namespace fs = std::filesystem;

namespace {

enum class Path { Chosen, Streamed, InMemory };

fs::path root() {
  static const fs::path r = [] {
    const char* base = std::getenv("QM_BENCH_DIR");
    fs::path p = fs::path(base ? base : fs::temp_directory_path().c_str()) /
                 ("qm-send-bench-" + std::to_string(::getpid()));
    fs::create_directories(p);
    return p;
  }();
  return r;
}

void write_random(const fs::path& p, std::size_t n, std::uint64_t seed) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  std::vector<std::uint64_t> buf(1 << 17);
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
  for (std::size_t done = 0; done < n;) {
    const std::size_t k = std::min(n - done, buf.size() * 8);
    // Only the words written: a small file costs a few KiB of them, not the whole buffer.
    for (std::size_t i = 0; i < (k + 7) / 8; ++i)
      x ^= x << 13, x ^= x >> 7, x ^= x << 17, buf[i] = x;
    out.write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(k));
    done += k;
  }
}

const fs::path& big_folder() {
  static const fs::path f = [] {
    const fs::path p = root() / "big";
    for (int i = 0; i < 4; ++i) write_random(p / ("part" + std::to_string(i)), 256u << 20, i + 1);
    return p;
  }();
  return f;
}

void add_small_files(const fs::path& p) {
  std::mt19937 rng(7);
  for (int i = 0; i < 20'000; ++i)
    write_random(p / ("d" + std::to_string(i / 500)) / ("f" + std::to_string(i)),
                 1024 + rng() % 7169, static_cast<std::uint64_t>(i) + 100);
}

const fs::path& small_folder() {
  static const fs::path f = [] {
    const fs::path p = root() / "small";
    add_small_files(p);
    return p;
  }();
  return f;
}

struct Run {
  double seconds = 0;
  double pin_seconds = 0;
  long sender_kib = 0, receiver_kib = 0;
  bool ok = false;
};

long wait_child(pid_t pid, bool& ok) {
  int status = 0;
  rusage u{};
  ::wait4(pid, &status, 0, &u);
  ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return u.ru_maxrss;
}

using Clock = std::chrono::steady_clock;

// Where a sender child leaves the moment it would show the PIN; shared with the parent.
std::atomic<Clock::rep>* pin_shown() {
  static auto* at = static_cast<std::atomic<Clock::rep>*>(
      ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  return at;
}

int send_child(TcpListener listener, const fs::path& folder, Path path) {
  auto plan = plan_send_paths(std::span(&folder, 1), true, {});
  if (!plan) return 1;
  pin_shown()->store(Clock::now().time_since_epoch().count());
  CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  const bool stream =
      path == Path::Streamed || (path == Path::Chosen && plan->plan.total > kStreamAbove);
  // Either way the offer is up at once and the files are read meanwhile, as the command line
  // does.
  PendingPack pending;
  std::jthread reading([&] {
    if (!stream) {
      auto packed = pack_send_plan(*plan);
      if (!packed) return pending.failed(packed.error());
      const Digest d = blake3_hash(packed->pack.bytes);
      return pending.ready(std::make_shared<MemoryPackSource>(std::move(packed->pack.bytes)), d);
    }
    auto disk = stream_planned(plan->plan);
    if (!disk) return pending.failed(disk.error());
    const Digest d = disk->digest();
    pending.ready(std::make_shared<DiskPack>(std::move(*disk)), d);
  });
  return serve_pending(std::move(listener), "2468", pending, cancel, {}) ? 0 : 1;
}

// As `quillmere-cli receive -d` does: the entries into the destination's staging folder, then
// into place.
int receive_child(const SocketAddr& addr, const fs::path& dest) {
  ArrivalFetch o;
  o.look_in = {dest};
  o.choose = [&](const Arrival&) -> Result<Destination> {
    return Destination{Destination::Kind::Folder, dest, {}};
  };
  return fetch_arrival(addr, "2468", o) ? 0 : 1;
}

Run send_once(const fs::path& folder, Path path) {
  const fs::path dest = root() / "inbox";
  fs::remove_all(dest);
  fs::create_directories(dest);
  auto [listener, addr] = testing::loopback_listener();
  Run r;
  pin_shown()->store(0);
  const auto t0 = Clock::now();
  const pid_t sender = ::fork();
  if (sender == 0) ::_exit(send_child(std::move(listener), folder, path));
  listener = TcpListener();  // the child's now
  const pid_t receiver = ::fork();
  if (receiver == 0) ::_exit(receive_child(addr, dest));
  r.ok = true;
  r.receiver_kib = wait_child(receiver, r.ok);
  r.sender_kib = wait_child(sender, r.ok);
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  r.pin_seconds =
      std::chrono::duration<double>(Clock::duration(pin_shown()->load()) - t0.time_since_epoch())
          .count();
  fs::remove_all(dest);
  return r;
}

// `tar -c` of the folder into a loopback connection, `tar -x` reading it on the other side.
Run tar_once(const fs::path& folder) {
  const fs::path dest = root() / "inbox";
  fs::remove_all(dest);
  fs::create_directories(dest);
  auto [listener, addr] = testing::loopback_listener();
  Run r;
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t receiver = ::fork();
  if (receiver == 0) {
    CancelFlag never = std::make_shared<std::atomic<bool>>(false);
    auto c = accept_until_cancel(listener, never);
    if (!c) ::_exit(1);
    ::dup2(c->stream.fd(), 0);
    ::execlp("tar", "tar", "-x", "-C", dest.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const pid_t sender = ::fork();
  if (sender == 0) {
    auto s = TcpStream::connect(addr, kConnectTimeout);
    if (!s) ::_exit(1);
    ::dup2(s->fd(), 1);
    ::execlp("tar", "tar", "-c", "-C", folder.c_str(), ".", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  listener = TcpListener();
  r.ok = true;
  r.sender_kib = wait_child(sender, r.ok);
  r.receiver_kib = wait_child(receiver, r.ok);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  fs::remove_all(dest);
  return r;
}

std::map<std::string, double> g_seconds;

void report(benchmark::State& state, const Run& r, std::uint64_t bytes, const std::string& key) {
  if (!r.ok) state.SkipWithError("the send failed");
  state.SetIterationTime(r.seconds);
  state.counters["sender_MiB"] = static_cast<double>(r.sender_kib) / 1024;
  state.counters["receiver_MiB"] = static_cast<double>(r.receiver_kib) / 1024;
  state.counters["MiBps"] = static_cast<double>(bytes) / (1 << 20) / r.seconds;
  if (r.pin_seconds > 0) state.counters["pin_s"] = r.pin_seconds;
  // The repetition's best run stands for the path in the ratios.
  auto& best = g_seconds[key];
  if (best == 0 || r.seconds < best) best = r.seconds;
}

std::uint64_t folder_bytes(const fs::path& p) {
  std::uint64_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(p))
    if (e.is_regular_file()) n += e.file_size();
  return n;
}

void BM_Send1GiBStreamed(benchmark::State& state) {
  const fs::path& f = big_folder();
  for (auto _ : state) report(state, send_once(f, Path::Streamed), 1u << 30, "big_streamed");
}

void BM_Send1GiBInMemory(benchmark::State& state) {
  const fs::path& f = big_folder();
  for (auto _ : state) report(state, send_once(f, Path::InMemory), 1u << 30, "big_memory");
}

void BM_Send20kSmallChosen(benchmark::State& state) {
  const fs::path& f = small_folder();
  const std::uint64_t bytes = folder_bytes(f);
  for (auto _ : state) report(state, send_once(f, Path::Chosen), bytes, "small_chosen");
}

void BM_Send20kSmallStreamed(benchmark::State& state) {
  const fs::path& f = small_folder();
  const std::uint64_t bytes = folder_bytes(f);
  for (auto _ : state) report(state, send_once(f, Path::Streamed), bytes, "small_streamed");
}

void BM_Send20kSmallTar(benchmark::State& state) {
  const fs::path& f = small_folder();
  const std::uint64_t bytes = folder_bytes(f);
  for (auto _ : state) report(state, tar_once(f), bytes, "small_tar");
}

void BM_SendLargeStreamed(benchmark::State& state) {
  const char* gib = std::getenv("QM_BENCH_STREAM_GIB");
  if (!gib || std::atoi(gib) <= 0) {
    state.SkipWithError("QM_BENCH_STREAM_GIB not set");
    for (auto _ : state) {
    }
    return;
  }
  const int n = std::atoi(gib);
  const fs::path p = root() / "large";
  for (int i = 0; i < n; ++i) write_random(p / ("big" + std::to_string(i)), 1u << 30, 50 + i);
  add_small_files(p / "small");
  const std::uint64_t bytes = folder_bytes(p);
  for (auto _ : state) report(state, send_once(p, Path::Streamed), bytes, "large_streamed");
  fs::remove_all(p);
}

void BM_Ratios(benchmark::State& state) {
  for (auto _ : state) {
  }
  auto ratio = [](const char* a, const char* b) {
    return g_seconds[b] > 0 ? g_seconds[a] / g_seconds[b] : 0;
  };
  state.counters["streamed_over_memory_time"] = ratio("big_streamed", "big_memory");
  state.counters["small_chosen_rate_of_tar"] = ratio("small_tar", "small_chosen");
  state.counters["small_streamed_rate_of_tar"] = ratio("small_tar", "small_streamed");
  fs::remove_all(root());  // the last benchmark: the folders go
}

double minimum(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

}  // namespace

// Repetitions report the median and the minimum; the ratios use the minimum of each.
void repeated(benchmark::internal::Benchmark* b) {
  b->Iterations(1)
      ->Repetitions(3)
      ->ComputeStatistics("min", minimum)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Send1GiBStreamed)->Apply(repeated);
BENCHMARK(BM_Send1GiBInMemory)->Apply(repeated);
BENCHMARK(BM_Send20kSmallChosen)->Apply(repeated);
BENCHMARK(BM_Send20kSmallStreamed)->Apply(repeated);
BENCHMARK(BM_Send20kSmallTar)->Apply(repeated);
BENCHMARK(BM_SendLargeStreamed)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ratios)->Iterations(1);

BENCHMARK_MAIN();
