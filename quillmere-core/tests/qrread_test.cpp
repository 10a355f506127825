#include "quillmere/qrread.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <tuple>

#include "qr_fixtures.hpp"
#include "screen_camera.hpp"

using namespace quillmere;
using namespace quillmere::testsupport;

namespace {

bool sanitized() {
  return std::getenv("QM_SANITIZED") != nullptr;
}

// Byte order spelled out: g++ 12 warns falsely about the memcmp in vector's operator<.
struct ByteOrder {
  bool operator()(const Bytes& a, const Bytes& b) const {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
      if (a[i] != b[i]) return a[i] < b[i];
    }
    return a.size() < b.size();
  }
};
using PayloadSet = std::set<Bytes, ByteOrder>;

PayloadSet as_set(const Payloads& p) {
  return {p.begin(), p.end()};
}

// What ZXing-C++ alone reads on the whole frame.
PayloadSet primary_alone(const YFrame& f) {
  Payloads out;
  decode_with_primary_reader(f.luma, f.width, f.height, out);
  return as_set(out);
}

Payloads read(const YFrame& f, std::uint8_t c, std::uint8_t r) {
  return decode_packed_luma(f.luma, f.width, f.height, c, r, /*budget=*/false);
}

YFrame on_camera(const YFrame& codes, double scale) {
  const auto w = static_cast<std::int32_t>(codes.width * scale);
  const auto h = static_cast<std::int32_t>(codes.height * scale);
  return place(codes, 1920, 1080, scale, (1920 - w) / 2, (1080 - h) / 2, 235);
}

}  // namespace

TEST(ImageOps, BlurRepeatsEdgesAndUpscaleInterpolates) {
  // 2 x 1 image [0, 90]: every 3 x 3 neighbourhood holds three rows of (0, 0, 90) or (0, 90, 90).
  EXPECT_EQ(box_blur3(Bytes{0, 90}, 2, 1), (Bytes{30, 60}));
  EXPECT_EQ(box_blur3(Bytes{9, 9, 9, 9}, 2, 2), (Bytes{9, 9, 9, 9}));
  // Sample positions -0.25, 0.25, 0.75, 1.25 (the outer ones clamp to the edge pixels).
  EXPECT_EQ(upscale2(Bytes{0, 100}, 2, 1), (Bytes{0, 25, 75, 100, 0, 25, 75, 100}));
  EXPECT_EQ(upscale2(Bytes{255}, 1, 1), (Bytes{255, 255, 255, 255}));

  const Bytes img = {1, 2, 3, 4, 5, 6};  // 3 x 2
  EXPECT_EQ(crop_luma(img, 3, 2, 1, 0, 2, 2), (Bytes{2, 3, 5, 6}));
  EXPECT_EQ(crop_luma(img, 3, 2, 2, 1, 2, 2), (Bytes{6, 0, 0, 0}));
  EXPECT_EQ(crop_luma(img, 3, 2, 5, 5, 1, 1), (Bytes{0}));
  EXPECT_EQ(rotate90_cw(img, 3, 2), (Bytes{4, 1, 5, 2, 6, 3}));

  // 4 x 1 to 3 x 1: columns [0,1), [1,2), [2,4).
  EXPECT_EQ(shrink_area(Bytes{10, 20, 30, 41}, 4, 1, 3, 1), (Bytes{10, 20, 35}));
  EXPECT_EQ(distinct({Bytes{1}, Bytes{2}, Bytes{1}, Bytes{}}), 3u);
}

// The enlargement and the shrink are computed in integers; on noise of odd sizes they must give
// exactly the bilinear formula with its truncation, and the integer mean of each covered block.
TEST(ImageOps, EnlargeAndShrinkMatchTheirFormulasOnNoise) {
  std::mt19937 rng(11);
  auto noise = [&](std::uint32_t w, std::uint32_t h) {
    Bytes b(std::size_t{w} * h);
    for (auto& v : b) v = static_cast<std::uint8_t>(rng());
    return b;
  };
  for (const auto& [w, h] : {std::pair{1u, 1u}, {2u, 3u}, {7u, 5u}, {33u, 18u}}) {
    const Bytes src = noise(w, h);
    const Bytes up = upscale2(src, w, h);
    auto at = [&](std::uint32_t y, std::uint32_t x) {
      return static_cast<double>(src[std::size_t{y} * w + x]);
    };
    for (std::uint32_t i = 0; i < 2 * h; ++i) {
      for (std::uint32_t j = 0; j < 2 * w; ++j) {
        const double y = (i + 0.5) / 2 - 0.5, x = (j + 0.5) / 2 - 0.5;
        const auto y0 = static_cast<std::uint32_t>(std::max(std::floor(y), 0.0));
        const auto x0 = static_cast<std::uint32_t>(std::max(std::floor(x), 0.0));
        const std::uint32_t y1 = std::min(y0 + 1, h - 1), x1 = std::min(x0 + 1, w - 1);
        const double fy = std::clamp(y - y0, 0.0, 1.0), fx = std::clamp(x - x0, 0.0, 1.0);
        const double v = (1 - fy) * ((1 - fx) * at(y0, x0) + fx * at(y0, x1)) +
                         fy * ((1 - fx) * at(y1, x0) + fx * at(y1, x1));
        ASSERT_EQ(up[std::size_t{i} * 2 * w + j], static_cast<int>(std::min(v, 255.0)))
            << w << "x" << h << " at " << j << "," << i;
      }
    }
  }
  for (const auto& [w, h, nw, nh] :
       {std::tuple{1920u, 1080u, 1024u, 576u}, {100u, 37u, 33u, 36u}, {5000u, 3u, 2u, 1u}}) {
    const Bytes src = noise(w, h);
    const Bytes small = shrink_area(src, w, h, nw, nh);
    for (std::uint32_t j = 0; j < nh; ++j) {
      const std::uint32_t y0 = j * h / nh, y1 = std::min(h, std::max((j + 1) * h / nh, y0 + 1));
      for (std::uint32_t i = 0; i < nw; ++i) {
        const std::uint32_t x0 = i * w / nw, x1 = std::min(w, std::max((i + 1) * w / nw, x0 + 1));
        std::uint64_t sum = 0;
        for (std::uint32_t y = y0; y < y1; ++y) {
          for (std::uint32_t x = x0; x < x1; ++x) sum += src[std::size_t{y} * w + x];
        }
        ASSERT_EQ(small[std::size_t{j} * nw + i], sum / ((x1 - x0) * (y1 - y0)))
            << w << "x" << h << " to " << nw << "x" << nh << " at " << i << "," << j;
      }
    }
  }
}

TEST(WorkingSize, LongSideLimitFollowsExpectedCount) {
  using S = std::pair<std::uint32_t, std::uint32_t>;
  EXPECT_EQ(qr_working_size(1920, 1080, 1), S(640, 360));
  EXPECT_EQ(qr_working_size(1920, 1080, 4), S(1024, 576));
  EXPECT_EQ(qr_working_size(1920, 1080, 6), S(1920, 1080));
  EXPECT_EQ(qr_working_size(1080, 3000, 12), S(936, 2600));
  EXPECT_EQ(qr_working_size(640, 480, 1), S(640, 480));
  EXPECT_EQ(qr_working_size(5000, 1, 1), S(640, 1));
}

TEST(Pipeline, RefusesFramesTooSmallOrBuffersTooShort) {
  const auto codes = qr_grid(random_payloads(1, 15, 1), 1, 1, 1, 1);  // 29 x 29
  ASSERT_EQ(read(codes, 1, 1).size(), 1u);
  EXPECT_TRUE(decode_packed_luma(Bytes(20 * 20, 255), 20, 20, 1, 1).empty());
  EXPECT_TRUE(decode_packed_luma(ByteView(codes.luma).first(codes.luma.size() - 1), codes.width,
                                 codes.height, 1, 1)
                  .empty());
  const std::uint32_t w = codes.width, h = codes.height;
  EXPECT_TRUE(decode_qr_from_luma_grid(w, h, w - 1, codes.luma, 1, 1).empty());
  EXPECT_TRUE(decode_qr_from_luma_grid(0, h, w, codes.luma, 1, 1).empty());
  EXPECT_TRUE(decode_qr_from_luma_grid(w, h, w + 3, codes.luma, 1, 1).empty());

  // Rows with padding after them read like packed ones; the last row needs no padding.
  const std::uint32_t stride = w + 3;
  Bytes padded(std::size_t{stride} * (h - 1) + w, 77);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::copy_n(codes.luma.begin() + y * w, w, padded.begin() + y * stride);
  }
  EXPECT_EQ(decode_qr_from_luma_grid(w, h, stride, padded, 0, 0), read(codes, 1, 1));
}

TEST(Pipeline, SameCodeTwiceIsReturnedOnceAndSorted) {
  const auto p = random_payloads(3, 100, 2);
  const auto codes = qr_grid({p[2], p[0], p[2], p[1]}, 6, 2, 2);
  const Payloads got =
      decode_qr_from_luma_grid(codes.width, codes.height, codes.width, codes.luma, 2, 2);
  Payloads want = {p[0], p[1], p[2]};
  std::sort(want.begin(), want.end(), ByteOrder{});
  EXPECT_EQ(got, want);
}

TEST(Pipeline, LightOnDarkIsReadOnlyWhenNothingElseIs) {
  const auto p = random_payloads(2, 60, 3);
  const auto dark = inverted(qr_grid({p[0]}, 5, 1, 1));
  Payloads none;
  decode_with_primary_reader(dark.luma, dark.width, dark.height, none);
  ASSERT_TRUE(none.empty()) << "the reader alone must not see light-on-dark codes";
  EXPECT_EQ(read(dark, 1, 1), Payloads{p[0]});

  // Beside a normal code, the inverted attempt never runs.
  const auto normal = qr_grid({p[1]}, 5, 1, 1);
  YFrame both = place(normal, normal.width * 2, normal.height, 1, 0, 0);
  for (std::uint32_t y = 0; y < dark.height; ++y) {
    std::copy_n(dark.luma.begin() + y * dark.width, dark.width,
                both.luma.begin() + y * both.width + normal.width);
  }
  EXPECT_EQ(read(both, 2, 1), Payloads{p[1]});
}

// Tiles read a grid code by code, and stop between two tiles once asked to: the pipeline asks
// them to once the second reader on the other core is done.
TEST(Tiles, ReadTheGridAndStopBetweenTilesWhenAsked) {
  const auto p = random_payloads(4, 100, 9);
  const auto codes = qr_grid(p, 6, 2, 2);
  struct Case {
    int tiles_before_stop;  // -1: never asked to stop
    std::size_t codes_read;
  } cases[] = {{-1, 4}, {0, 0}, {1, 1}, {3, 3}};
  for (const auto& k : cases) {
    Payloads out;
    int asked = 0;
    decode_grid_tiles(codes.luma, codes.width, codes.height, out, 2, 2,
                      [&] { return k.tiles_before_stop >= 0 && asked++ >= k.tiles_before_stop; });
    EXPECT_EQ(distinct(out), k.codes_read) << "stop after " << k.tiles_before_stop << " tiles";
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [&](const Bytes& b) {
      return std::find(p.begin(), p.end(), b) != p.end();
    }));
  }
}

namespace {

// The codes' light screen area, in a black bezel, in a dim room that fills the rest of a 1920 x
// 1080 frame.
YFrame screen_in_dark_room(const YFrame& codes, double scale) {
  const auto w = static_cast<std::uint32_t>(codes.width * scale) + 80;
  const auto h = static_cast<std::uint32_t>(codes.height * scale) + 80;
  const YFrame screen = place(codes, w, h, scale, 40, 40, 235);
  const YFrame bezel = place(screen, w + 60, h + 60, 1, 30, 30, 20);
  return place(bezel, 1920, 1080, 1, static_cast<std::int32_t>(1920 - bezel.width) / 2,
               static_cast<std::int32_t>(1080 - bezel.height) / 2, 70);
}

}  // namespace

TEST(Cells, OneCellPerCodeOfAGrid) {
  struct Case {
    std::uint32_t c, r;
    int version;
  } cases[] = {{2, 1, 10}, {3, 2, 10}, {2, 2, 20}, {4, 3, 12}};
  for (const auto& k : cases) {
    const auto p = random_payloads(k.c * k.r, qr_capacity_l(k.version) - 10, k.c * 10 + k.r);
    const auto codes = qr_grid(p, k.version, k.c, k.r);
    for (const bool dark_room : {false, true}) {
      // In the room the screen fills about half the frame, as a webcam before a laptop sees it.
      const auto frame =
          dark_room
              ? screen_in_dark_room(codes, std::min(1100.0 / codes.width, 700.0 / codes.height))
              : on_camera(codes, 0.9);
      const std::string what =
          std::to_string(k.c) + "x" + std::to_string(k.r) + (dark_room ? " in a dark room" : "");
      const auto cells = locate_cells(frame.luma, frame.width, frame.height);
      EXPECT_EQ(cells.size(), std::size_t{k.c} * k.r) << what;
      PayloadSet seen;
      for (const Cell& c : cells) {
        const auto cw = c.x1 - c.x0, ch = c.y1 - c.y0;
        Payloads one;
        decode_with_primary_reader(
            crop_luma(frame.luma, frame.width, frame.height, c.x0, c.y0, cw, ch), cw, ch, one);
        EXPECT_EQ(one.size(), 1u) << what << " cell at " << c.x0 << "," << c.y0;
        seen.insert(one.begin(), one.end());
      }
      EXPECT_EQ(seen, as_set(p)) << what;
    }
  }
}

// The pipeline reads every code the first reader alone reads on the whole frame, and more on
// the hard frames.
TEST(Pipeline, ReadsAtLeastWhatTheReaderAloneReads) {
  struct Grid {
    std::uint32_t c, r;
    int version;
  } grids[] = {{1, 1, 10}, {2, 1, 10}, {2, 2, 20}, {3, 2, 16}, {2, 2, 25}, {4, 3, 12}, {3, 2, 25}};
  enum Variant { Clean, Rotated, Blurred, Small, Filmed };
  const char* names[] = {"clean", "rotated", "blurred", "small", "filmed"};
  std::size_t alone_total = 0, pipeline_total = 0;
  ScreenCamera camera(channel_preset("moderate"), {1280, 800, 60}, 5);
  for (const auto& g : grids) {
    const auto p = random_payloads(g.c * g.r, qr_capacity_l(g.version) - 10, g.version * 100 + g.c);
    const auto codes = qr_grid(p, g.version, g.c, g.r);
    for (int v = Clean; v <= Filmed; ++v) {
      if (sanitized() && v != Clean && v != Filmed) continue;
      YFrame f;
      switch (v) {
        case Clean:
          f = on_camera(codes, std::min(1.0, 1000.0 / codes.height));
          break;
        case Rotated:
          f = rotated90(on_camera(codes, std::min(1.0, 1000.0 / codes.height)));
          break;
        case Blurred:
          f = gaussian_blur(on_camera(codes, std::min(1.0, 1000.0 / codes.height)), 1.2);
          break;
        case Small:
          f = on_camera(codes, std::min(1.0, 1000.0 / codes.height) * 0.55);
          break;
        case Filmed:
          f = camera.film_still(codes);
          break;
      }
      const auto alone = primary_alone(f);
      const auto got = as_set(read(f, static_cast<std::uint8_t>(std::min(g.c, 6u)),
                                   static_cast<std::uint8_t>(std::min(g.r, 6u))));
      const std::string what = std::to_string(g.c) + "x" + std::to_string(g.r) + " v" +
                               std::to_string(g.version) + " " + names[v];
      for (const auto& b : alone) EXPECT_TRUE(got.count(b)) << what;
      for (const auto& b : got) EXPECT_TRUE(std::count(p.begin(), p.end(), b)) << what;
      alone_total += alone.size();
      pipeline_total += got.size();
    }
  }
  EXPECT_GT(pipeline_total, alone_total);
}

// A 2 x 2 grid filmed from a placement where the reader alone, on the full frame, gets one of the
// codes only from its own reduced copy of the frame (a third of the size): the 1024-pixel
// working image and the frame at its own size both miss it. Whatever the pipeline does to save
// time, its look at the frame must still include that copy.
TEST(Pipeline, KeepsWhatTheReaderFindsOnlyInItsReducedCopies) {
  ScreenCamera camera(channel_preset("easy"), {1920, 1200, 60}, 111);
  const std::uint32_t size = qr_capacity_l(16) - 10;
  std::size_t alone_total = 0;
  for (std::uint64_t k = 0; k < 6; ++k) {
    const auto p = random_payloads(4, size, 11000 + k);
    const auto f = camera.film_still(qr_grid(p, 16, 2, 2));
    if (sanitized() && k < 4) continue;
    const auto alone = primary_alone(f);
    const auto got = as_set(read(f, 2, 2));
    for (const auto& b : alone) EXPECT_TRUE(got.count(b)) << "frame " << k;
    alone_total += alone.size();
  }
  EXPECT_GT(alone_total, 0u);
}

TEST(Readers, BothReturnRawBytesPerSymbol) {
  // Bytes that are not text in any character set: no conversion may touch them.
  const auto p = random_payloads(2, 80, 4);
  const auto codes = qr_grid(p, 6, 2, 1);
  Payloads first, second;
  decode_with_primary_reader(codes.luma, codes.width, codes.height, first);
  decode_with_secondary_reader(codes.luma, codes.width, codes.height, second);
  EXPECT_EQ(as_set(first), as_set(p));
  EXPECT_EQ(as_set(second), as_set(p));

  Payloads none;
  decode_with_primary_reader(Bytes(20 * 40, 255), 20, 40, none);
  decode_with_secondary_reader(Bytes(100 * 100, 255), 100, 100, none);
  decode_with_primary_reader(ByteView(codes.luma).first(100), codes.width, codes.height, none);
  EXPECT_TRUE(none.empty());
}
