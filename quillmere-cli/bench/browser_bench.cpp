// The browser carrier measured in Debian's headless chromium over loopback:
//   BM_BrowserDownload  the page saving a file from `send --browser` (sealed, opened in the
//                       page) against chromium saving the same file from `python3 -m
//                       http.server` by a plain link, in the same run: `sealed_over_plain` is
//                       the rate of the first over the second;
//   BM_BrowserUpload    the upload page sending a file to `receive --browser`;
//   BM_BrowserMemory    the sender's peak resident memory serving a 2 GiB file (sparse), read
//                       whole by a client that opens every segment, against serving one byte.
// QM_BENCH_BROWSER_MIB sets the size of the first two (default 256).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <regex>
#include <thread>

#include "cli_runner.hpp"
#include "http_client.hpp"
#include "quillmere/browser/link.hpp"
#include "quillmere/browser/sealed.hpp"

namespace {

namespace fs = std::filesystem;
using quillmere::clitest::Process;
using quillmere::clitest::RunOptions;
using quillmere::clitest::slurp;

// The node driver script that steers the headless browser; drive runs it with the arguments for
// one measurement and reads back its reported seconds.
const fs::path kScript = fs::path(QM_SOURCE_DIR) / "quillmere-cli/bench/browser_bench.mjs";
// Handed to the driver as QM_NODE_MODULES by drive, so the script finds its packages under the
// build tree.
const fs::path kModules = fs::path(QM_BINARY_DIR) / "quillmere-cli/browser-tests/node_modules";

fs::path scratch() {
  // Made once per process (the static is initialised on the first call) and named by the process
  // id, so every later call and every benchmark shares one folder for test files, program output
  // and the inbox.
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("qm-browser-bench-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

std::uint64_t bench_bytes() {
  // The variable counts MiB and the shift turns it into bytes: unset gives 256 << 20 = 268435456
  // bytes.
  const char* v = std::getenv("QM_BENCH_BROWSER_MIB");
  return (v ? std::strtoull(v, nullptr, 10) : 256) << 20;
}

fs::path random_file(std::uint64_t size) {
  const fs::path p = scratch() / ("random-" + std::to_string(size) + ".bin");
  // A file of the right size from an earlier call is reused, so repetitions do not write it again.
  if (fs::exists(p) && fs::file_size(p) == size) return p;
  std::FILE* f = std::fopen(p.c_str(), "wb");
  // Fixed seed, so the file's bytes are the same on every run; each block is 2^17 words, 1 MiB,
  // and the last write is cut to what remains (1.5 MiB writes 1 MiB, then 0.5 MiB).
  std::mt19937_64 rng(1);
  std::vector<std::uint64_t> block(1 << 17);
  for (std::uint64_t done = 0; done < size; done += block.size() * 8) {
    for (auto& x : block) x = rng();
    std::fwrite(block.data(), 1, std::min<std::uint64_t>(block.size() * 8, size - done), f);
  }
  std::fclose(f);
  return p;
}

std::string link_of(const Process& p) {
  const std::regex re(R"(http://\S+#\S+)");
  for (int i = 0; i < 1200; ++i) {
    std::smatch m;
    const std::string out = slurp(p.out);
    if (std::regex_search(out, m, re)) return m.str();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

// Seconds the driver script reported, or a negative number when it failed.
double drive(const std::vector<std::string>& args) {
  RunOptions o;
  o.env["QM_NODE_MODULES"] = kModules.string();
  std::vector<std::string> argv = {"node", kScript.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  // Runs in the scratch folder; a nonzero exit or output without "seconds":N,"error":null both
  // give -1.
  const auto r = quillmere::clitest::run_program(argv, scratch(), o);
  std::smatch m;
  static const std::regex seconds(R"("seconds":([0-9.]+),"error":null)");
  if (r.code != 0 || !std::regex_search(r.out, m, seconds)) return -1;
  return std::stod(m[1].str());
}

std::uint16_t free_port() {
  // Port 0 lets the system pick a free port; the listener is dropped on return, freeing the port
  // for the server started next; 0 when binding fails.
  auto l = quillmere::fast::bind_tcp_listener({quillmere::fast::IpAddr::loopback_v4(), 0});
  return l ? l->local_addr()->port : 0;
}

double plain_download(const fs::path& file) {
  const std::uint16_t port = free_port();
  Process py({"python3", "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1",
              "--directory", file.parent_path().string()},
             scratch() / "py.out", scratch() / "py.err");
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  // Waits up to 100 × 50 ms, 5 seconds, for the server to answer HEAD / (status 0 means no
  // answer), then drives the download either way.
  for (int i = 0;
       i < 100 &&
       quillmere::testing::http_request(
           *quillmere::fast::SocketAddr::parse("127.0.0.1:" + std::to_string(port)), "HEAD", "/")
               .status == 0;
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const double s = drive({"plain", url, file.filename().string()});
  py.signal(SIGTERM);
  py.wait();
  return s;
}

double sealed_download(const fs::path& file) {
  Process cli({QM_CLI_PATH, "send", "--browser", "--bind", "127.0.0.1", file.string()},
              scratch() / "send.out", scratch() / "send.err");
  // The sender is waited for after the download, and a nonzero exit counts as a failed download.
  const double s = drive({"sealed", link_of(cli)});
  if (cli.wait() != 0) return -1;
  return s;
}

void BM_BrowserDownload(benchmark::State& state) {
  const std::uint64_t size = bench_bytes();
  const fs::path file = random_file(size);
  const double mib = static_cast<double>(size) / (1 << 20);
  for (auto _ : state) {
    // Plain runs first, then sealed, on the same file in the same iteration; with plain 2 s and
    // sealed 4 s on 256 MiB, plain_MiBps is 128, sealed_MiBps 64 and sealed_over_plain 0.5.
    const double plain = plain_download(file), sealed = sealed_download(file);
    if (plain <= 0 || sealed <= 0) {
      state.SkipWithError("a download failed");
      return;
    }
    // Manual time records the sealed download only; the plain one appears just in the counters.
    state.SetIterationTime(sealed);
    state.counters["plain_MiBps"] = mib / plain;
    state.counters["sealed_MiBps"] = mib / sealed;
    state.counters["sealed_over_plain"] = plain / sealed;
  }
}

void BM_BrowserUpload(benchmark::State& state) {
  const std::uint64_t size = bench_bytes();
  const fs::path file = random_file(size);
  for (auto _ : state) {
    const fs::path inbox = scratch() / "inbox";
    // Emptied each iteration, so the size check below sees only this upload's file.
    fs::remove_all(inbox);
    Process cli({QM_CLI_PATH, "receive", "--browser", "--bind", "127.0.0.1", "-d", inbox.string()},
                scratch() / "receive.out", scratch() / "receive.err");
    const double s = drive({"upload", link_of(cli), file.string()});
    if (cli.wait() != 0 || s <= 0 || fs::file_size(inbox / file.filename()) != size) {
      state.SkipWithError("the upload failed");
      return;
    }
    state.SetIterationTime(s);
    state.counters["upload_MiBps"] = static_cast<double>(size) / (1 << 20) / s;
  }
}

// The sender's peak memory (KiB) serving a sparse file of `size` bytes read whole by a client
// that opens every segment; the seconds the reading took in `seconds`.
long serve_sparse(std::uint64_t size, double& seconds) {
  using namespace quillmere::browser;
  const fs::path file = scratch() / ("sparse-" + std::to_string(size) + ".bin");
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // ftruncate gives a file of zeros that takes no disk blocks; a 0 result tells BM_BrowserMemory
  // the file was not served.
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) return 0;
  ::close(fd);
  Process cli({QM_CLI_PATH, "send", "--browser", "--bind", "127.0.0.1", file.string()},
              scratch() / "mem.out", scratch() / "mem.err");
  const std::string link = link_of(cli);
  const std::smatch m = [&] {
    std::smatch r;
    // Group 1 is host:port, group 2 the path before '#', group 3 the base64url key from the
    // fragment.
    std::regex_search(link, r, std::regex(R"(http://([0-9.:]+)(/[^#]+)#(.+))"));
    return r;
  }();
  std::array<std::uint8_t, 32> key{};
  auto k = from_base64url(m[3].str());
  std::copy(k->begin(), k->end(), key.begin());
  // The key for stream 0 (the only file served); each segment's key is derived from it below.
  const StreamKey stream = derive_stream_key(key, file_stream(0));
  const auto t0 = std::chrono::steady_clock::now();
  std::uint64_t segment = 0, fed = 0;
  quillmere::Bytes head;
  std::optional<StreamOpener> opener;
  quillmere::testing::http_request(
      *quillmere::fast::SocketAddr::parse(m[1].str()), "GET", m[2].str() + "/file/0", {}, {},
      [&](quillmere::ByteView piece) {
        // A segment begins with a kHeaderBytes header that may be split across pieces, so head
        // collects bytes until it is full and only then is an opener made for that segment.
        while (!piece.empty()) {
          if (!opener) {
            const std::size_t take = std::min(piece.size(), kHeaderBytes - head.size());
            quillmere::append(head, piece.first(take));
            piece = piece.subspan(take);
            if (head.size() < kHeaderBytes) return;
            StreamHeader h{};
            std::copy(head.begin(), head.end(), h.begin());
            head.clear();
            opener.emplace(derive_segment_key(stream, segment), h, segment_plain(size, segment));
          }
          const std::uint64_t len = segment_plain(size, segment);
          // The segment's length on the wire after its header: its plaintext plus kChunkOverhead
          // for each message, so a segment of three messages is len + 3 * kChunkOverhead.
          const std::uint64_t whole = len + message_count(len) * kChunkOverhead;
          const auto take =
              static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), whole - fed));
          (void)opener->feed(piece.first(take),
                             [](quillmere::ByteView) -> quillmere::Status { return {}; });
          piece = piece.subspan(take);
          fed += take;
          // After a segment's last byte the state resets so the next piece starts with the next
          // header.
          if (fed == whole) {
            opener.reset();
            fed = 0;
            ++segment;
          }
        }
      });
  // Only the request is timed, not the sender's start or the search for its link.
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // SIGINT stops the sender; max_rss_kib is then its peak resident memory.
  cli.signal(SIGINT);
  cli.wait();
  fs::remove(file);
  // Memory is reported only when every segment of the file was read; otherwise 0.
  return segment == segment_count(size) ? cli.max_rss_kib : 0;
}

void BM_BrowserMemory(benchmark::State& state) {
  const std::uint64_t size = std::uint64_t{2} << 30;
  for (auto _ : state) {
    double idle_s = 0, s = 0;
    // The one-byte run is the baseline: a peak of 150000 KiB over an idle 100000 KiB gives about
    // 48.8 MiB above idle.
    const long idle = serve_sparse(1, idle_s), peak = serve_sparse(size, s);
    if (idle == 0 || peak == 0) {
      state.SkipWithError("the 2 GiB file was not served whole");
      return;
    }
    state.SetIterationTime(s);
    state.counters["peak_MiB"] = static_cast<double>(peak) / 1024;
    state.counters["above_idle_MiB"] = static_cast<double>(peak - idle) / 1024;
    state.counters["MiBps"] = static_cast<double>(size) / (1 << 20) / s;
  }
}

// The "min" statistic over a benchmark's repetitions; with Repetitions(3) the list is never empty.
double minimum(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}

// Each benchmark runs one iteration in each of three repetitions, with manual time, shown in
// seconds and with a min aggregate.
BENCHMARK(BM_BrowserDownload)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ComputeStatistics("min", minimum)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_BrowserUpload)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ComputeStatistics("min", minimum)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_BrowserMemory)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ComputeStatistics("min", minimum)
    ->Unit(benchmark::kSecond);

}  // namespace

// Google Benchmark's main parses its flags and runs the benchmarks registered above.
BENCHMARK_MAIN();
