// What planning a large folder costs: time and peak resident memory per file, in a child
// process of its own so that each figure is the planning's alone.
//   - BM_Plan: plan_send_paths on a folder of empty files (every name and size judged);
//   - BM_PlanAndHash: the same, then the one reading pass a Wi-Fi send makes (stream_planned),
//     which keeps the manifest and each file's place for serving.
// QM_BENCH_PLAN_FILES sets the number of files (default 100,000; the figures quoted in the README
// are for 1,000,000), spread over folders of 1,000. The folder is made under QM_BENCH_DIR
// (default /dev/shm, a tmpfs, so that the disk does not set the time) and removed at the end.
// `bytes_per_file` is the child's peak over that of a child that plans nothing, per file.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "quillmere/pack_stream.hpp"
#include "quillmere/selection.hpp"

using namespace quillmere;
namespace fs = std::filesystem;

namespace {

std::uint64_t file_count() {
  const char* n = std::getenv("QM_BENCH_PLAN_FILES");
  return n ? std::strtoull(n, nullptr, 10) : 100'000;
}

fs::path folder() {
  static const fs::path made = [] {
    const char* base = std::getenv("QM_BENCH_DIR");
    const fs::path root =
        fs::path(base ? base : "/dev/shm") / fmt::format("qm-plan-bench-{}", ::getpid()) / "many";
    const std::uint64_t n = file_count();
    for (std::uint64_t i = 0; i < n; ++i) {
      const fs::path dir = root / fmt::format("folder-{:04}", i / 1000);
      if (i % 1000 == 0) fs::create_directories(dir);
      const std::string name = (dir / fmt::format("holiday-photo-{:07}.txt", i)).string();
      ::close(::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    }
    return root;
  }();
  return made;
}

// Runs `work` in a child; its peak resident memory in KiB, or -1 when it failed.
long child_peak_kib(const std::function<bool()>& work) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(work() ? 0 : 1);
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ru.ru_maxrss : -1;
}

bool plan_only() {
  const fs::path f = folder();
  return plan_send_paths(std::span(&f, 1), true, {}).has_value();
}

bool plan_and_hash() {
  const fs::path f = folder();
  auto plan = plan_send_paths(std::span(&f, 1), true, {});
  return plan && stream_planned(plan->plan).has_value();
}

void run(benchmark::State& state, bool (*work)()) {
  const std::uint64_t n = file_count();
  (void)folder();
  const long idle = child_peak_kib([] { return true; });
  long peak = 0;
  for (auto _ : state) {
    peak = child_peak_kib(work);
    if (peak < 0) state.SkipWithError("planning failed");
  }
  state.counters["files"] = static_cast<double>(n);
  state.counters["peak_MiB"] = static_cast<double>(peak) / 1024.0;
  state.counters["bytes_per_file"] = static_cast<double>(peak - idle) * 1024.0 / n;
}

void BM_Plan(benchmark::State& state) {
  run(state, plan_only);
}
void BM_PlanAndHash(benchmark::State& state) {
  run(state, plan_and_hash);
}

BENCHMARK(BM_Plan)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_PlanAndHash)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(folder().parent_path(), ec);
  return 0;
}
