// Shrinking a phone-sized photo (4032 x 3024) to each size choice. The peer is the image
// library's own thumbnail path from the same decoded pixels to the same size and quality, so
// the ratio shows what our exact-size Lanczos3 pass and the white flattening cost.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vips/vips8>

#include "photo/photo.hpp"
#include "photo/vips_init.hpp"

namespace {

using namespace quillmere::desktop::photo;
using vips::VImage;

// A photo-like picture: smooth gradients with fine noise, saved as a quality 92 JPEG.
const quillmere::Bytes& source_jpeg() {
  static const quillmere::Bytes jpeg = [] {
    quillmere::desktop::ensure_vips();
    VImage xy = VImage::xyz(4032, 3024);
    VImage x = xy[0], y = xy[1];
    VImage r = (x * 0.06).sin() * 60 + 120;
    VImage g = (y * 0.045).cos() * 50 + 110;
    VImage b = ((x + y) * 0.02).sin() * 70 + 100;
    VImage noise = VImage::gaussnoise(4032, 3024, VImage::option()->set("sigma", 12.0));
    VImage img = (r + noise)
                     .bandjoin({g + noise, b - noise})
                     .cast(VIPS_FORMAT_UCHAR)
                     .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    void* buf = nullptr;
    std::size_t len = 0;
    img.write_to_buffer(".jpg", &buf, &len, VImage::option()->set("Q", 92));
    quillmere::Bytes out(static_cast<std::uint8_t*>(buf), static_cast<std::uint8_t*>(buf) + len);
    g_free(buf);
    return out;
  }();
  return jpeg;
}

const Image& decoded() {
  static const Image img = *decode_upright(source_jpeg());
  return img;
}

void BM_DecodeUpright(benchmark::State& state) {
  const auto& jpeg = source_jpeg();
  for (auto _ : state) benchmark::DoNotOptimize(decode_upright(jpeg));
  state.SetLabel("4032x3024 JPEG");
}
BENCHMARK(BM_DecodeUpright)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Shrink(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const Image& img = decoded();
  std::size_t out = 0;
  for (auto _ : state) {
    auto jpeg = shrink(img, kSizes[size].longest, kQualities[1].quality);
    out = jpeg ? jpeg->size() : 0;
    benchmark::DoNotOptimize(jpeg);
  }
  state.counters["jpeg_bytes"] = static_cast<double>(out);
  state.SetLabel(std::string(kSizes[size].label));
}
BENCHMARK(BM_Shrink)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Peer: the library's thumbnail (its default shrink-then-reduce) from the same pixels.
void BM_PeerVipsThumbnail(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const Image& img = decoded();
  const int longest = static_cast<int>(*kSizes[size].longest);
  for (auto _ : state) {
    VImage v = VImage::new_from_memory(
        const_cast<std::uint8_t*>(img.pixels.data()), img.pixels.size(),
        static_cast<int>(img.width), static_cast<int>(img.height), img.channels, VIPS_FORMAT_UCHAR);
    VImage t = v.thumbnail_image(longest);
    VipsBlob* blob = t.jpegsave_buffer(VImage::option()->set("Q", 70)->set("strip", true));
    benchmark::DoNotOptimize(blob);
    vips_area_unref(VIPS_AREA(blob));
  }
  state.SetLabel(std::string(kSizes[size].label));
}
BENCHMARK(BM_PeerVipsThumbnail)->DenseRange(1, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
