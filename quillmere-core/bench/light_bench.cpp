// Cost of one displayed frame of codes (build the packets, encode the codes, rasterise at 4 pixels
// per module) for each speed fitted to a 1920 x 1080 screen, and the receiver's packet rate.
// Peers in the same run: the bare QR library encoding the same packets, and the raster alone.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <qrcodegen/qrcodegen.hpp>
#include <random>

#include "quillmere/light.hpp"

using namespace quillmere;

namespace {

Bytes sample(std::size_t n) {
  Bytes b(n);
  std::mt19937 rng(5);
  for (auto& v : b) v = static_cast<std::uint8_t>(rng());
  return b;
}

const Bytes& payload() {
  static const Bytes p = sample(2'000'000);
  return p;
}

LightProfile fitted(int speed) {
  return LightSpeed(static_cast<LightSpeed::Value>(speed)).fit_screen(1920, 1080);
}

void label(benchmark::State& state, const LightProfile& p) {
  state.SetLabel(fmt::format("{} v{} {}x{}",
                             LightSpeed(static_cast<LightSpeed::Value>(state.range(0))).key(),
                             p.qr_version, p.grid_w, p.grid_h));
}

// Frames past the first pass carry repair packets, the ones computed while shown.
void BM_DisplayedFrame(benchmark::State& state) {
  const LightProfile p = fitted(static_cast<int>(state.range(0)));
  auto stream = FountainStream::create(payload(), p, 8);
  if (!stream) return state.SkipWithError(stream.error().display().c_str());
  std::uint64_t k = stream->pass_frames() + 1;
  for (auto _ : state) {
    auto frame = stream->frame(k++);
    if (!frame) return state.SkipWithError(frame.error().display().c_str());
    RgbaImage img = raster_unique_frame(*frame, 4);
    benchmark::DoNotOptimize(img.pixels.data());
  }
  label(state, p);
}

void BM_PeerQrLibraryOnly(benchmark::State& state) {
  const LightProfile p = fitted(static_cast<int>(state.range(0)));
  auto stream = FountainStream::create(payload(), p, 8);
  if (!stream) return state.SkipWithError(stream.error().display().c_str());
  auto packets = stream->frame_packets(stream->pass_frames() + 1);
  for (auto _ : state) {
    for (const Bytes& pk : packets) {
      auto code = qrcodegen::QrCode::encodeSegments({qrcodegen::QrSegment::makeBytes(pk)},
                                                    qrcodegen::QrCode::Ecc::LOW, p.qr_version,
                                                    p.qr_version, -1, false);
      benchmark::DoNotOptimize(code.getSize());
    }
  }
  label(state, p);
}

void BM_PeerRasterOnly(benchmark::State& state) {
  const LightProfile p = fitted(static_cast<int>(state.range(0)));
  auto stream = FountainStream::create(payload(), p, 8);
  if (!stream) return state.SkipWithError(stream.error().display().c_str());
  auto frame = stream->frame(1);
  if (!frame) return state.SkipWithError(frame.error().display().c_str());
  for (auto _ : state) {
    RgbaImage img = raster_unique_frame(*frame, 4);
    benchmark::DoNotOptimize(img.pixels.data());
  }
  label(state, p);
}

void BM_PeerRepairPacketsOnly(benchmark::State& state) {
  const LightProfile p = fitted(static_cast<int>(state.range(0)));
  auto stream = FountainStream::create(payload(), p, 8);
  if (!stream) return state.SkipWithError(stream.error().display().c_str());
  std::uint64_t k = stream->pass_frames() + 1;
  for (auto _ : state) benchmark::DoNotOptimize(stream->frame_packets(k++).size());
  label(state, p);
}

// Every packet of a Turbo transfer, as a receiver would see it, with 20 % lost.
void BM_DecoderPush(benchmark::State& state) {
  const LightProfile p = fitted(LightSpeed::Turbo);
  const Bytes data = sample(static_cast<std::size_t>(state.range(0)));
  auto stream = FountainStream::create(data, p, 8);
  if (!stream) return state.SkipWithError(stream.error().display().c_str());
  std::vector<Bytes> packets;
  std::mt19937 rng(1);
  for (std::uint64_t k = 0; k < 2 * stream->pass_frames() + 16; ++k)
    for (Bytes& pk : stream->frame_packets(k))
      if (rng() % 5 != 0) packets.push_back(std::move(pk));
  std::int64_t pushed = 0;
  for (auto _ : state) {
    FountainDecoder dec;
    for (const Bytes& pk : packets) {
      auto r = dec.push(pk);
      ++pushed;
      if (r && std::holds_alternative<FountainDecoder::Done>(*r)) break;
    }
    if (!dec.done()) return state.SkipWithError("not decoded");
  }
  state.SetItemsProcessed(pushed);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_DisplayedFrame)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerQrLibraryOnly)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerRasterOnly)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerRepairPacketsOnly)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecoderPush)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
