// The reader against each QR library alone, on camera frames made by another process than our
// simulator (ImageMagick): on every frame the pipeline reads each code that either library reads
// alone from the full frame, and every code it reads is one that was shown.

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "magick_camera.hpp"
#include "qr_fixtures.hpp"
#include "quillmere/qrread.hpp"

using namespace quillmere;
using namespace quillmere::testsupport;

namespace {

struct ByteOrder {
  bool operator()(const Bytes& a, const Bytes& b) const {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
      if (a[i] != b[i]) return a[i] < b[i];
    }
    return a.size() < b.size();
  }
};
using PayloadSet = std::set<Bytes, ByteOrder>;

template <typename Read>
PayloadSet read_set(Read&& read) {
  Payloads out;
  read(out);
  return {out.begin(), out.end()};
}

}  // namespace

TEST(FilmedFrames, PipelineReadsEveryCodeEitherLibraryReadsAlone) {
  const bool quick = std::getenv("QM_SANITIZED") != nullptr;
  std::size_t zxing_total = 0, zbar_total = 0, pipeline_total = 0;
  for (const std::string_view strength : kFilmStrengths) {
    if (quick && strength != "moderate") continue;
    for (const int codes : {1, 2, 4, 6}) {
      const CodeLayout l = code_layout(codes);
      // Two camera placements, two frames each.
      for (std::uint64_t placement = 0; placement < 2; ++placement) {
        MagickCamera camera(film_strength(strength), 40 + placement * 10 + codes);
        std::vector<std::vector<Bytes>> payloads;
        std::vector<YFrame> shown;
        for (std::uint64_t k = 0; k < 2; ++k) {
          payloads.push_back(random_payloads(l.columns * l.rows, qr_capacity_l(l.version) - 10,
                                             placement * 100 + k * 10 + codes));
          shown.push_back(qr_grid(payloads.back(), l.version, l.columns, l.rows));
        }
        const auto frames = camera.film(shown);
        for (std::size_t k = 0; k < frames.size(); ++k) {
          const YFrame& f = frames[k];
          const std::string what = std::string(strength) + ", " + std::to_string(codes) +
                                   " codes, placement " + std::to_string(placement) + ", frame " +
                                   std::to_string(k);
          const auto zxing = read_set(
              [&](Payloads& o) { decode_with_primary_reader(f.luma, f.width, f.height, o); });
          const auto zbar = read_set(
              [&](Payloads& o) { decode_with_secondary_reader(f.luma, f.width, f.height, o); });
          const auto got = read_set([&](Payloads& o) {
            o = decode_packed_luma(f.luma, f.width, f.height, static_cast<std::uint8_t>(l.columns),
                                   static_cast<std::uint8_t>(l.rows), /*budget=*/false);
          });
          const PayloadSet shown_set(payloads[k].begin(), payloads[k].end());
          for (const auto& b : zxing)
            EXPECT_TRUE(got.count(b)) << what << ": ZXing alone read more";
          for (const auto& b : zbar) EXPECT_TRUE(got.count(b)) << what << ": ZBar alone read more";
          for (const auto& b : got) EXPECT_TRUE(shown_set.count(b)) << what << ": a code not shown";
          zxing_total += zxing.size();
          zbar_total += zbar.size();
          pipeline_total += got.size();
        }
      }
    }
  }
  // The channel must be hard enough to tell the readers apart, and not beyond all of them.
  EXPECT_GT(zbar_total, zxing_total);
  EXPECT_GT(pipeline_total, zbar_total);
  RecordProperty("codes_zxing", static_cast<int>(zxing_total));
  RecordProperty("codes_zbar", static_cast<int>(zbar_total));
  RecordProperty("codes_pipeline", static_cast<int>(pipeline_total));
}
