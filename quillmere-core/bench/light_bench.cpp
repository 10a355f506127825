// Cost of one displayed frame of codes (build the packets, encode the codes, rasterise at 4 pixels
// per module) for each speed fitted to a 1920 x 1080 screen, and the receiver's packet rate, also
// with another sender's frames caught now and then. Peers in the same run: the bare QR library
// encoding the same packets, the raster alone, and the receiver without the other sender.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <qrcodegen.hpp>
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

// Packets pushed until done, or 0 when the packets ran out first.
std::size_t packets_to_done(const std::vector<Bytes>& packets) {
  FountainDecoder dec;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    auto r = dec.push(packets[i]);
    if (r && std::holds_alternative<FountainDecoder::Done>(*r)) return i + 1;
  }
  return 0;
}

// The same transfer with a frame of another Turbo sender (its header and three symbols of the
// same size) caught every fourth header period: the cost of keeping the transfers apart, in time
// and in codes (`codes_over_clean`: packets needed over those needed without the glimpses).
void BM_DecoderPushGlimpsed(benchmark::State& state) {
  const LightProfile p = fitted(LightSpeed::Turbo);
  const Bytes data = sample(static_cast<std::size_t>(state.range(0)));
  auto stream = FountainStream::create(data, p, 8);
  auto other = FountainStream::create(sample(50'000), p, 8);
  if (!stream || !other) return state.SkipWithError("stream");
  std::vector<Bytes> clean, glimpsed;
  std::mt19937 rng(1);
  std::uint64_t other_frame = 0;
  for (std::uint64_t k = 0; k < 2 * stream->pass_frames() + 16; ++k) {
    if (k % 32 == 20) {
      for (Bytes& pk : other->frame_packets(other_frame)) glimpsed.push_back(std::move(pk));
      other_frame += 8;
    }
    for (Bytes& pk : stream->frame_packets(k)) {
      if (rng() % 5 == 0) continue;
      clean.push_back(pk);
      glimpsed.push_back(std::move(pk));
    }
  }
  const std::size_t need_clean = packets_to_done(clean);
  const std::size_t need = packets_to_done(glimpsed);
  if (need_clean == 0 || need == 0) return state.SkipWithError("not decoded");
  for (auto _ : state) benchmark::DoNotOptimize(packets_to_done(glimpsed));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * need));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
  state.counters["codes_over_clean"] = static_cast<double>(need) / static_cast<double>(need_clean);
}

}  // namespace

BENCHMARK(BM_DisplayedFrame)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerQrLibraryOnly)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerRasterOnly)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerRepairPacketsOnly)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecoderPush)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecoderPushGlimpsed)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
