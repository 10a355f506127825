#include "quillmere/camera_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "qr_fixtures.hpp"
#include "quillmere/qrread.hpp"
#include "screen_camera.hpp"

using namespace quillmere;
using namespace quillmere::testsupport;

namespace {

bool sanitized() {
  return std::getenv("QM_SANITIZED") != nullptr;
}

// What either library reads alone on the whole frame: the pipeline reads at least that, whatever
// its time budget.
Payloads alone(const YFrame& f) {
  Payloads out;
  decode_with_primary_reader(f.luma, f.width, f.height, out);
  decode_with_secondary_reader(f.luma, f.width, f.height, out);
  return out;
}

bool includes(const Payloads& got, const Payloads& want) {
  return std::all_of(want.begin(), want.end(), [&](const Bytes& p) {
    return std::find(got.begin(), got.end(), p) != got.end();
  });
}

bool has(const Payloads& list, const Bytes& p) {
  return std::find(list.begin(), list.end(), p) != list.end();
}

// Each place, cropped from the frame with a small margin, holds exactly one of the codes read.
void expect_places_hold_the_codes(const YFrame& f, const CodePlaces& places, const Payloads& read,
                                  const std::string& what) {
  EXPECT_EQ(places.width, f.width) << what;
  EXPECT_EQ(places.height, f.height) << what;
  EXPECT_EQ(places.boxes.size(), read.size()) << what;
  for (const Cell& b : places.boxes) {
    const std::uint32_t x0 = b.x0 > 12 ? b.x0 - 12 : 0, y0 = b.y0 > 12 ? b.y0 - 12 : 0;
    const std::uint32_t x1 = std::min(f.width, b.x1 + 12), y1 = std::min(f.height, b.y1 + 12);
    ASSERT_LT(x0, x1) << what;
    ASSERT_LT(y0, y1) << what;
    Payloads one;
    decode_with_primary_reader(crop_luma(f.luma, f.width, f.height, x0, y0, x1 - x0, y1 - y0),
                               x1 - x0, y1 - y0, one);
    decode_with_secondary_reader(crop_luma(f.luma, f.width, f.height, x0, y0, x1 - x0, y1 - y0),
                                 x1 - x0, y1 - y0, one);
    ASSERT_FALSE(one.empty()) << what << ": nothing at " << b.x0 << "," << b.y0;
    EXPECT_TRUE(std::all_of(one.begin(), one.end(), [&](const Bytes& p) { return p == one[0]; }))
        << what << ": more than one code at " << b.x0 << "," << b.y0;
    EXPECT_TRUE(has(read, one[0])) << what;
  }
}

}  // namespace

// A steady camera films fresh codes frame after frame: every frame gives at least what it gives
// read alone, only shown payloads, and the places the reader keeps are where those codes are.
// The grids include ones the pipeline reads on a shrunk working image (1 and 4 codes), so a place
// in the wrong scale shows.
TEST(CameraCodeReader, SteadyCameraReadsEachFrameAtLeastAsFullyAsAlone) {
  struct Case {
    std::uint8_t c, r;
    int version;
    const char* channel;
  } cases[] = {{1, 1, 10, "easy"}, {2, 2, 16, "moderate"}, {2, 2, 20, "easy"}, {3, 2, 12, "easy"}};
  for (const auto& k : cases) {
    ScreenCamera camera(channel_preset(k.channel), {1280, 800, 60}, 7);
    CameraCodeReader reader;
    const std::uint32_t size = qr_capacity_l(k.version) - 10;
    const int frames = sanitized() ? 2 : 4;
    std::size_t total = 0;
    for (int i = 0; i < frames; ++i) {
      const auto shown = random_payloads(std::size_t{k.c} * k.r, size, 900 + i);
      const YFrame f = camera.film_still(qr_grid(shown, k.version, k.c, k.r));
      const std::string what = std::to_string(k.c) + "x" + std::to_string(k.r) + " " + k.channel +
                               " frame " + std::to_string(i);
      const Payloads got = reader.read(f.width, f.height, f.width, f.luma, k.c, k.r);
      EXPECT_TRUE(includes(got, alone(f))) << what;
      EXPECT_TRUE(includes(shown, got)) << what;
      if (!got.empty()) expect_places_hold_the_codes(f, reader.places(), got, what);
      total += got.size();
    }
    EXPECT_GT(total, 0u) << int{k.c} << "x" << int{k.r};
  }
}

// Places that no longer fit the frame (the camera moved, the frame size changed, or they are
// nonsense) cost time but never codes.
TEST(CameraCodeReader, StalePlacesNeverLoseCodes) {
  const auto p = random_payloads(4, qr_capacity_l(16) - 10, 31);
  const YFrame codes = qr_grid(p, 16, 2, 2);
  ScreenCamera here(channel_preset("easy"), {1280, 800, 60}, 11);
  ScreenCamera there(channel_preset("easy"), {1280, 800, 60}, 12);
  const YFrame first = here.film_still(codes), moved = there.film_still(codes);

  CameraCodeReader reader;
  ASSERT_FALSE(reader.read(first.width, first.height, first.width, first.luma, 2, 2).empty());
  ASSERT_FALSE(reader.places().boxes.empty());
  const Payloads after_move = reader.read(moved.width, moved.height, moved.width, moved.luma, 2, 2);
  EXPECT_TRUE(includes(after_move, alone(moved)));
  EXPECT_TRUE(includes(p, after_move));

  // A smaller frame (another camera mode) after places of a full-size one.
  const YFrame small = place(codes, 900, 700, 0.8, 20, 20, 235);
  EXPECT_EQ(reader.read(small.width, small.height, small.width, small.luma, 2, 2).size(), 4u);
  reader.forget();
  EXPECT_TRUE(reader.places().boxes.empty());

  // Places outside the frame, empty, inverted, far too many, or all on one spot.
  CodePlaces junk{moved.width, moved.height, {}};
  junk.boxes.push_back({0, 0, moved.width + 5, 40});
  junk.boxes.push_back({300, 300, 300, 400});
  junk.boxes.push_back({500, 500, 400, 400});
  for (int i = 0; i < 60; ++i) junk.boxes.push_back({100, 100, 140, 140});
  const FrameCodes got =
      decode_packed_luma_seen(moved.luma, moved.width, moved.height, 2, 2, junk, false);
  EXPECT_TRUE(includes(got.payloads, alone(moved)));
  EXPECT_TRUE(includes(p, got.payloads));
  expect_places_hold_the_codes(moved, got.places, got.payloads, "after junk places");
}

// A frame that gives nothing (a blurred or torn shot) keeps the places of the one before.
TEST(CameraCodeReader, BlankFrameKeepsThePlaces) {
  ScreenCamera camera(channel_preset("easy"), {1280, 800, 60}, 3);
  const auto p = random_payloads(1, qr_capacity_l(10) - 10, 5);
  const YFrame f = camera.film_still(qr_grid(p, 10, 1, 1));
  CameraCodeReader reader;
  ASSERT_EQ(reader.read(f.width, f.height, f.width, f.luma, 1, 1), p);
  const CodePlaces before = reader.places();
  ASSERT_EQ(before.boxes.size(), 1u);
  const Bytes grey(f.luma.size(), 128);
  EXPECT_TRUE(reader.read(f.width, f.height, f.width, grey, 1, 1).empty());
  EXPECT_EQ(reader.places().boxes, before.boxes);
  EXPECT_EQ(reader.read(f.width, f.height, f.width, f.luma, 1, 1), p);
}
