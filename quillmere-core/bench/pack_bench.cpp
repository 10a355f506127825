// Writing and reading 64 MiB packs, text-like and random, beside their building blocks measured
// on the same bytes: plain Zstandard level 3, one-shot decompression into an exact buffer, and
// BLAKE3 alone. The ratios show what the container adds on top of the work it cannot avoid.
// All of it is single-threaded, so throughput is taken on CPU time, which a busy machine
// distorts far less than wall time.

#include <benchmark/benchmark.h>
#include <zstd.h>

#include "pack_fixtures.hpp"
#include "quillmere/hash.hpp"
#include "quillmere/pack.hpp"

using namespace quillmere;

namespace {

constexpr std::size_t kLen = 64u << 20;

const Bytes& payload(bool text) {
  static const Bytes t = testing::compressible_text(kLen, 11);
  static const Bytes r = testing::random_bytes(kLen, 11);
  return text ? t : r;
}

const Pack& pack_of(bool text) {
  static const Pack t =
      *assemble(PayloadKind::File, "t.txt", {{"t.txt", kLen, 0}}, payload(true), {});
  static const Pack r =
      *assemble(PayloadKind::File, "r.bin", {{"r.bin", kLen, 0}}, payload(false), {});
  return text ? t : r;
}

void finish(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kLen);
}

void BM_Assemble(benchmark::State& state) {
  const Bytes& data = payload(state.range(0) != 0);
  for (auto _ : state) {
    auto pack = assemble(PayloadKind::File, "x", {{"x", kLen, 0}}, data, {});
    if (!pack) state.SkipWithError(pack.error().display().c_str());
    benchmark::DoNotOptimize(pack->bytes.data());
  }
  finish(state);
}

void BM_Decode(benchmark::State& state) {
  const Pack& pack = pack_of(state.range(0) != 0);
  for (auto _ : state) {
    auto decoded = decode_pack(pack.bytes);
    if (!decoded) state.SkipWithError(decoded.error().display().c_str());
    benchmark::DoNotOptimize(decoded->payload.data());
  }
  finish(state);
}

// Peers: what assemble and decode_pack cannot avoid doing.
void BM_PeerZstdLevel3(benchmark::State& state) {
  const Bytes& data = payload(true);
  Bytes out(ZSTD_compressBound(kLen));
  for (auto _ : state)
    benchmark::DoNotOptimize(ZSTD_compress(out.data(), out.size(), data.data(), kLen, 3));
  finish(state);
}

void BM_PeerZstdDecompressExact(benchmark::State& state) {
  const Pack& pack = pack_of(true);
  const ByteView stored = ByteView(pack.bytes).last(pack.manifest.payload_len);
  for (auto _ : state) {
    Bytes out(kLen);
    benchmark::DoNotOptimize(ZSTD_decompress(out.data(), out.size(), stored.data(), stored.size()));
  }
  finish(state);
}

void BM_PeerBlake3(benchmark::State& state) {
  const Bytes& data = payload(false);
  for (auto _ : state) benchmark::DoNotOptimize(blake3_hash(data));
  finish(state);
}

}  // namespace

BENCHMARK(BM_Assemble)->ArgName("text")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode)->ArgName("text")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerZstdLevel3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerZstdDecompressExact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerBlake3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
