// A 1 GiB pack from serve_pack to fetch_pack over loopback (and to fetch_pack_file, which writes
// it to a partial file on disk, its rate reported against fetch_pack's), against its two natural
// ceilings measured in the same run: (a) a plain TCP copy of the same bytes over loopback into one
// buffer, and (b) one core sealing and opening the same bytes with ChaCha20-Poly1305 in the
// transfer's 1 MiB frames. The last entry reports the transfer's rate as a fraction of the
// lower ceiling, and the CPU seconds the transfer spends per CPU second of bare AEAD work (steadier
// than the rates when neighbours share the machine).

#include <benchmark/benchmark.h>
#include <sodium.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>

#include "fast_support.hpp"
#include "quillmere/fast/fetch_file.hpp"
#include "quillmere/fast/transfer.hpp"

using namespace quillmere;
using namespace quillmere::fast;

namespace {

constexpr std::size_t kSize = std::size_t{1} << 30;

const Bytes& pack() {
  static const Bytes b = [] {
    Bytes out(kSize);
    std::uint64_t x = 0x9E3779B97F4A7C15ULL;
    for (std::size_t i = 0; i < kSize; i += 8) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      std::memcpy(out.data() + i, &x, 8);
    }
    return out;
  }();
  return b;
}

double g_to_file = 0;                          // bytes per second of fetch_pack_file
double g_transfer = 0, g_tcp = 0, g_aead = 0;  // bytes per second
double g_transfer_cpu = 0, g_aead_cpu = 0;     // CPU seconds

// CPU seconds of the whole process (every thread, user and system): on a shared machine the wall
// clock depends on the neighbours, the CPU spent per byte does not.
double process_cpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return sec(u.ru_utime) + sec(u.ru_stime);
}

double rate(std::chrono::steady_clock::duration d) {
  return static_cast<double>(kSize) / std::chrono::duration<double>(d).count();
}

void BM_FastTransfer1GiB(benchmark::State& state) {
  const Bytes& p = pack();
  for (auto _ : state) {
    auto [listener, addr] = testing::loopback_listener();
    CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
    const double cpu0 = process_cpu();
    auto t0 = std::chrono::steady_clock::now();
    auto served = std::async(std::launch::async, [&, l = std::move(listener)]() mutable {
      return serve_pack(std::move(l), "2468", p, cancel, nullptr);
    });
    auto got = fetch_pack(addr, "2468", nullptr);
    auto d = std::chrono::steady_clock::now() - t0;
    if (!got || !served.get() || got->size() != kSize) state.SkipWithError("transfer failed");
    g_transfer = rate(d);
    g_transfer_cpu = process_cpu() - cpu0;
    state.counters["cpu_s"] = g_transfer_cpu;
    state.SetIterationTime(std::chrono::duration<double>(d).count());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

// The same transfer into a file in a fresh temporary folder (removed afterwards).
void BM_FastTransferToFile1GiB(benchmark::State& state) {
  const Bytes& p = pack();
  for (auto _ : state) {
    char tmpl[] = "/tmp/quillmere-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) state.SkipWithError("no temporary folder");
    auto [listener, addr] = testing::loopback_listener();
    CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
    auto t0 = std::chrono::steady_clock::now();
    auto served = std::async(std::launch::async, [&, l = std::move(listener)]() mutable {
      return serve_pack(std::move(l), "2468", p, cancel, nullptr);
    });
    FileFetch o;
    o.partial_dir = tmpl;
    auto got = fetch_pack_file(addr, "2468", o);
    auto d = std::chrono::steady_clock::now() - t0;
    if (!got || !served.get() || got->size != kSize) state.SkipWithError("transfer failed");
    std::filesystem::remove_all(tmpl);
    g_to_file = rate(d);
    state.SetIterationTime(std::chrono::duration<double>(d).count());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_PlainTcpCopy1GiB(benchmark::State& state) {
  const Bytes& p = pack();
  for (auto _ : state) {
    Bytes sink;
    const double cpu0 = process_cpu();
    auto t0 = std::chrono::steady_clock::now();
    auto [a, b] = testing::loopback_pair();
    auto writer = std::async(std::launch::async, [&, s = std::move(a)]() mutable {
      for (std::size_t off = 0; off < kSize; off += kChunkData)
        if (!s.write_all(ByteView(p).subspan(off, kChunkData))) return false;
      return true;
    });
    sink.resize(kSize);
    bool ok = b.read_exact(sink).has_value() && writer.get();
    auto d = std::chrono::steady_clock::now() - t0;
    if (!ok) state.SkipWithError("tcp copy failed");
    g_tcp = rate(d);
    state.counters["cpu_s"] = process_cpu() - cpu0;
    state.SetIterationTime(std::chrono::duration<double>(d).count());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_ChaChaSealOpen1GiB(benchmark::State& state) {
  if (sodium_init() < 0) std::abort();
  const Bytes& p = pack();
  std::uint8_t key[32] = {1}, nonce[12] = {};
  Bytes frame(kChunkData + 16), plain(kChunkData);
  for (auto _ : state) {
    const double cpu0 = process_cpu();
    auto t0 = std::chrono::steady_clock::now();
    for (std::size_t off = 0; off < kSize; off += kChunkData) {
      std::memcpy(nonce + 4, &off, 8);
      unsigned long long clen = 0, mlen = 0;
      crypto_aead_chacha20poly1305_ietf_encrypt(frame.data(), &clen, p.data() + off, kChunkData,
                                                nullptr, 0, nullptr, nonce, key);
      if (crypto_aead_chacha20poly1305_ietf_decrypt(plain.data(), &mlen, nullptr, frame.data(),
                                                    clen, nullptr, 0, nonce, key) != 0)
        state.SkipWithError("open failed");
    }
    auto d = std::chrono::steady_clock::now() - t0;
    benchmark::DoNotOptimize(plain.data());
    g_aead = rate(d);
    g_aead_cpu = process_cpu() - cpu0;
    state.counters["cpu_s"] = g_aead_cpu;
    state.SetIterationTime(std::chrono::duration<double>(d).count());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_TransferVsLowerCeiling(benchmark::State& state) {
  for (auto _ : state) {
  }
  const double ceiling = std::min(g_tcp, g_aead);
  state.counters["transfer_MiBps"] = g_transfer / (1 << 20);
  state.counters["tcp_MiBps"] = g_tcp / (1 << 20);
  state.counters["aead_MiBps"] = g_aead / (1 << 20);
  state.counters["ratio"] = ceiling > 0 ? g_transfer / ceiling : 0;
  state.counters["to_file_MiBps"] = g_to_file / (1 << 20);
  state.counters["to_file_vs_memory"] = g_transfer > 0 ? g_to_file / g_transfer : 0;
  state.counters["cpu_ratio"] = g_aead_cpu > 0 ? g_transfer_cpu / g_aead_cpu : 0;
}

}  // namespace

BENCHMARK(BM_FastTransfer1GiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FastTransferToFile1GiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainTcpCopy1GiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChaChaSealOpen1GiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransferVsLowerCeiling)->Iterations(1);

BENCHMARK_MAIN();
