// Whole Wi-Fi transfers as a user runs them, `quillmere-cli send` to `quillmere-cli receive -d`
// over 127.0.0.1, against `tar -c` into a TCP connection read by `tar -x` (what `tar | nc` into
// `nc | tar -x` does, without nc's copies), on the same folder in the same run:
//   - two 1 GiB files of random bytes;
//   - 20,000 files of 1 to 8 KiB.
// Per run: the time from starting the sender to the receiver's exit, `pin_s` (until the ticket
// is printed), each side's peak resident memory, and `write_factor`: the bytes the receiver
// wrote to storage (the kernel's write_bytes, from getrusage's ru_oublock) over the content.
// The receiver flushes everything it keeps before the sender is told; tar does not, so it is
// measured twice: as it is, and followed by a flush of its file system (`tar_sync`).
// `room_factor` comes from one more, untimed run per folder, in which the destination's
// allocated blocks (staging folder included) are summed every 100 ms: its peak over the content.
// The ratios use each path's fastest repetition: `pace_of_tar` is tar's time over ours (the
// target is at least 0.9), `pace_of_tar_sync` the same against tar followed by a flush.
// The folders are made under QM_BENCH_DIR (default: the temporary folder) and removed at the end.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "cli_runner.hpp"
#include "fast_support.hpp"

namespace fs = std::filesystem;
using namespace quillmere::clitest;
using Clock = std::chrono::steady_clock;

namespace {

fs::path root() {
  static const fs::path r = [] {
    const char* base = std::getenv("QM_BENCH_DIR");
    fs::path p = fs::path(base ? base : fs::temp_directory_path().c_str()) /
                 ("qm-receive-bench-" + std::to_string(::getpid()));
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
    for (std::size_t i = 0; i < (k + 7) / 8; ++i)
      x ^= x << 13, x ^= x >> 7, x ^= x << 17, buf[i] = x;
    out.write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(k));
    done += k;
  }
}

std::uint64_t folder_bytes(const fs::path& p) {
  std::uint64_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(p))
    if (e.is_regular_file()) n += e.file_size();
  return n;
}

const fs::path& big_folder() {
  static const fs::path f = [] {
    const fs::path p = root() / "big";
    for (int i = 0; i < 2; ++i) write_random(p / ("part" + std::to_string(i)), 1u << 30, i + 1);
    return p;
  }();
  return f;
}

const fs::path& small_folder() {
  static const fs::path f = [] {
    const fs::path p = root() / "small";
    std::mt19937 rng(7);
    for (int i = 0; i < 20'000; ++i)
      write_random(p / ("d" + std::to_string(i / 500)) / ("f" + std::to_string(i)),
                   1024 + rng() % 7169, static_cast<std::uint64_t>(i) + 100);
    return p;
  }();
  return f;
}

struct Run {
  double seconds = 0, pin_seconds = 0;
  long sender_kib = 0, receiver_kib = 0;
  std::uint64_t written = 0;
  bool ok = false;
};

fs::path fresh_inbox() {
  const fs::path dest = root() / "inbox";
  fs::remove_all(dest);
  fs::create_directories(dest);
  return dest;
}

Run quillmere_once(const fs::path& folder) {
  const fs::path dest = fresh_inbox(), scratch = root();
  Run r;
  const auto t0 = Clock::now();
  Process sender = start_cli({"send", "--bind", "127.0.0.1", folder.string()}, scratch, "send");
  const std::string ticket = ticket_of(sender);
  r.pin_seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  Process receiver =
      start_cli({"receive", "--ticket", ticket, "-d", dest.string()}, scratch, "receive");
  r.ok = !ticket.empty() && receiver.wait() == 0;
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  r.ok = sender.wait() == 0 && r.ok;
  r.sender_kib = sender.max_rss_kib;
  r.receiver_kib = receiver.max_rss_kib;
  r.written = receiver.written_bytes;
  return r;
}

long wait_child(pid_t pid, bool& ok, std::uint64_t* written = nullptr) {
  int status = 0;
  rusage u{};
  ::wait4(pid, &status, 0, &u);
  ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (written) *written = static_cast<std::uint64_t>(u.ru_oublock) * 512;
  return u.ru_maxrss;
}

// `tar -c` of the folder into a loopback connection, `tar -x` reading it on the other side;
// with `flush`, the destination's file system is flushed once tar -x is done.
Run tar_once(const fs::path& folder, bool flush) {
  using namespace quillmere::fast;
  const fs::path dest = fresh_inbox();
  auto [listener, addr] = quillmere::fast::testing::loopback_listener();
  Run r;
  const auto t0 = Clock::now();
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
  r.receiver_kib = wait_child(receiver, r.ok, &r.written);
  if (flush) {
    const int fd = ::open(dest.c_str(), O_RDONLY | O_DIRECTORY);
    r.ok = r.ok && fd >= 0 && ::syncfs(fd) == 0;
    if (fd >= 0) ::close(fd);
  }
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  return r;
}

// Blocks allocated below `dir`, hidden staging folders included.
std::uint64_t allocated_below(const fs::path& dir) {
  std::uint64_t n = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
      n += static_cast<std::uint64_t>(st.st_blocks) * 512;
  }
  return n;
}

// The peak of allocated_below(inbox) during one run of `run`, over the content.
template <typename F>
double room_factor(std::uint64_t content, F run) {
  fresh_inbox();  // what the run before left there is not this run's room
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> peak{0};
  std::thread watch([&] {
    while (!done.load()) {
      peak.store(std::max(peak.load(), allocated_below(root() / "inbox")));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  run();
  done.store(true);
  watch.join();
  return static_cast<double>(peak.load()) / static_cast<double>(content);
}

std::map<std::string, double> g_best;
std::map<std::string, double> g_room;

void report(benchmark::State& state, const Run& r, std::uint64_t bytes, const std::string& key) {
  if (!r.ok) state.SkipWithError("the transfer failed");
  state.SetIterationTime(r.seconds);
  state.counters["sender_MiB"] = static_cast<double>(r.sender_kib) / 1024;
  state.counters["receiver_MiB"] = static_cast<double>(r.receiver_kib) / 1024;
  state.counters["MiBps"] = static_cast<double>(bytes) / (1 << 20) / r.seconds;
  state.counters["write_factor"] = static_cast<double>(r.written) / static_cast<double>(bytes);
  if (r.pin_seconds > 0) state.counters["pin_s"] = r.pin_seconds;
  auto& best = g_best[key];
  if (best == 0 || r.seconds < best) best = r.seconds;
}

void BM_TwoGiBFilesQuillmere(benchmark::State& state) {
  const std::uint64_t bytes = folder_bytes(big_folder());
  for (auto _ : state) report(state, quillmere_once(big_folder()), bytes, "big");
}
void BM_TwoGiBFilesTar(benchmark::State& state) {
  const std::uint64_t bytes = folder_bytes(big_folder());
  for (auto _ : state) report(state, tar_once(big_folder(), false), bytes, "big_tar");
}
void BM_TwoGiBFilesTarSync(benchmark::State& state) {
  const std::uint64_t bytes = folder_bytes(big_folder());
  for (auto _ : state) report(state, tar_once(big_folder(), true), bytes, "big_tar_sync");
}
void BM_SmallFilesQuillmere(benchmark::State& state) {
  const std::uint64_t bytes = folder_bytes(small_folder());
  for (auto _ : state) report(state, quillmere_once(small_folder()), bytes, "small");
}
void BM_SmallFilesTar(benchmark::State& state) {
  const std::uint64_t bytes = folder_bytes(small_folder());
  for (auto _ : state) report(state, tar_once(small_folder(), false), bytes, "small_tar");
}
void BM_SmallFilesTarSync(benchmark::State& state) {
  const std::uint64_t bytes = folder_bytes(small_folder());
  for (auto _ : state) report(state, tar_once(small_folder(), true), bytes, "small_tar_sync");
}

void BM_RoomAndRatios(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& [key, folder] : {std::pair{std::string("big"), big_folder()},
                                      std::pair{std::string("small"), small_folder()}}) {
      const std::uint64_t bytes = folder_bytes(folder);
      bool ok = true;
      state.counters[key + "_room_factor"] =
          room_factor(bytes, [&] { ok = quillmere_once(folder).ok; });
      state.counters[key + "_tar_room_factor"] =
          room_factor(bytes, [&] { ok = tar_once(folder, false).ok && ok; });
      if (!ok) state.SkipWithError("a transfer failed");
    }
  }
  auto ratio = [](const char* peer, const char* ours) {
    return g_best[ours] > 0 ? g_best[peer] / g_best[ours] : 0;
  };
  state.counters["big_pace_of_tar"] = ratio("big_tar", "big");
  state.counters["big_pace_of_tar_sync"] = ratio("big_tar_sync", "big");
  state.counters["small_pace_of_tar"] = ratio("small_tar", "small");
  state.counters["small_pace_of_tar_sync"] = ratio("small_tar_sync", "small");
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
BENCHMARK(BM_TwoGiBFilesQuillmere)->Apply(repeated);
BENCHMARK(BM_TwoGiBFilesTar)->Apply(repeated);
BENCHMARK(BM_TwoGiBFilesTarSync)->Apply(repeated);
BENCHMARK(BM_SmallFilesQuillmere)->Apply(repeated);
BENCHMARK(BM_SmallFilesTar)->Apply(repeated);
BENCHMARK(BM_SmallFilesTarSync)->Apply(repeated);
BENCHMARK(BM_RoomAndRatios)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
