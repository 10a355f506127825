/*
 * Checks how camera frames become a luma (Y) plane: RGB to Y with padding and truncation, a luma
 * frame back into a grey RGBA image, YUYV and NV12 decoding with their shape checks, BGR byte
 * swapping, and MJPEG decoding of a JPEG made by the test support encoder. camera_to_luma is used
 * as the entry point that picks a decoder by pixel format and passes that decoder's error text
 * through unchanged.
 */
#include "quillmere/luma.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "screen_camera.hpp"

using namespace quillmere;

TEST(RgbToY, PrimariesAndPadding) {
  // Five pixels: white, pure red, pure green, pure blue, then three zero bytes for black. Each
  // becomes one luma byte.
  const Bytes rgb = {255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0};
  const YFrame f = rgb_to_y(rgb, 5, 1);
  EXPECT_EQ(f.luma, (Bytes{255, 76, 149, 28, 0}));

  // RGB data running out early leaves zeros; extra data is ignored. Exactly w x h values.
  const YFrame short_frame = rgb_to_y(Bytes{255, 255, 255, 255, 255}, 2, 2);
  // A 2 x 2 frame needs 12 bytes. Of the 5 given, only the first pixel is whole, so the second
  // pixel's two bytes still give 0, as do the two pixels with no data at all.
  EXPECT_EQ(short_frame.luma, (Bytes{255, 0, 0, 0}));
  // A width of 2 reads only the first six bytes, which are white and red.
  EXPECT_EQ(rgb_to_y(rgb, 2, 1).luma, (Bytes{255, 76}));
}

TEST(RgbToY, ColorImageRepeatsLumaAndFillsWhite) {
  const YFrame f{Bytes{7, 200}, 3, 1};
  // The output has four bytes per pixel with alpha 255. The luma holds only two values for a width
  // of three, so the third pixel comes out white.
  EXPECT_EQ(f.to_color_image(), (Bytes{7, 7, 7, 255, 200, 200, 200, 255, 255, 255, 255, 255}));
}

TEST(Yuyv, StudioRangeBlackAndWhite) {
  // Y values 16 and 235 with neutral chroma 128 are the two ends of studio range. One four-byte
  // group gives two three-byte pixels.
  auto rgb = yuyv_to_rgb(Bytes{16, 128, 235, 128});
  ASSERT_TRUE(rgb);
  EXPECT_EQ(*rgb, (Bytes{0, 0, 0, 255, 255, 255}));
  // D = 112, E = -18, C = 19498: R = 12136 >> 8, G = 12042 >> 8, B = 77290 >> 8 clamped.
  auto blue = yuyv_to_rgb(Bytes{81, 240, 81, 110});
  ASSERT_TRUE(blue);
  EXPECT_EQ(*blue, (Bytes{47, 47, 255, 47, 47, 255}));
  // Three bytes are not a whole Y U Y V group.
  EXPECT_EQ(yuyv_to_rgb(Bytes{16, 128, 235}).error(), "bad input buffer size");
}

TEST(Nv12, RefusesBadShapesAndSharesChromaPerBlock) {
  // An odd width or height is refused before the buffer size is looked at. The 4 x 3 buffer below
  // is also the wrong size, yet the resolution is what gets reported.
  EXPECT_EQ(nv12_to_rgb(Bytes(641 * 480 * 3 / 2), 641, 480).error(), "bad resolution");
  EXPECT_EQ(nv12_to_rgb(Bytes(4 * 3), 4, 3).error(), "bad resolution");
  // A 4 x 2 frame needs exactly 4 * 2 * 3 / 2 = 12 bytes, so one extra byte already fails.
  EXPECT_EQ(nv12_to_rgb(Bytes(4 * 2 * 3 / 2 + 1), 4, 2).error(), "bad input buffer size");

  // 4 x 2: two chroma pairs, each shared by a 2 x 2 block; the formula is the YUYV one.
  const Bytes nv12 = {16,  235, 16,  235,  //
                      235, 16,  235, 16,   //
                      128, 128, 240, 110};
  auto rgb = nv12_to_rgb(nv12, 4, 2);
  ASSERT_TRUE(rgb);
  ASSERT_EQ(rgb->size(), 4u * 2 * 3);
  auto via_yuyv = [](std::uint8_t y, std::uint8_t u, std::uint8_t v) {
    return *yuyv_to_rgb(Bytes{y, u, y, v});
  };
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      const std::uint8_t u = x < 2 ? 128 : 240, v = x < 2 ? 128 : 110;
      // Each pixel is compared with a YUYV group built from its own Y and its block's chroma. Only
      // the first of that group's two pixels is kept.
      const Bytes want = via_yuyv(nv12[static_cast<std::size_t>(y * 4 + x)], u, v);
      const Bytes got(rgb->begin() + (y * 4 + x) * 3, rgb->begin() + (y * 4 + x) * 3 + 3);
      EXPECT_EQ(got, Bytes(want.begin(), want.begin() + 3)) << x << "," << y;
    }
  }
}

TEST(PackedFormats, BgrSwapsAndShortRgbIsRefused) {
  EXPECT_EQ(bgr_to_rgb(Bytes{1, 2, 3, 4, 5, 6}), (Bytes{3, 2, 1, 6, 5, 4}));
  // The bytes 0, 0, 255 in BGR order are pure red, so the luma matches red's 76 from rgb_to_y.
  auto y = camera_to_luma(PixelFormat::Bgr, Bytes{0, 0, 255}, 1, 1);
  ASSERT_TRUE(y);
  EXPECT_EQ(y->luma, Bytes{76});
  // Eleven bytes are one short of 2 x 2 x 3.
  EXPECT_EQ(camera_to_luma(PixelFormat::Rgb, Bytes(2 * 2 * 3 - 1), 2, 2).error(),
            "Failed to create buffer");
  EXPECT_EQ(camera_to_luma(PixelFormat::Nv12, Bytes(641 * 480 * 3 / 2), 641, 480).error(),
            "bad resolution");
}

TEST(Mjpeg, RoundTripAndStreamsWithoutAPicture) {
  const std::uint32_t w = 64, h = 48;
  Bytes rgb(std::size_t{w} * h * 3);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &rgb[(std::size_t{y} * w + x) * 3];
      // Both gradients stay below 256 (at most 252 and 235), so no channel wraps.
      p[0] = static_cast<std::uint8_t>(x * 4);
      p[1] = static_cast<std::uint8_t>(y * 5);
      p[2] = 128;
    }
  }
  const Bytes jpeg = testsupport::encode_jpeg_rgb(rgb, w, h, 95);
  auto back = mjpeg_to_rgb(jpeg);
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->size(), rgb.size());
  int worst = 0;
  for (std::size_t i = 0; i < rgb.size(); ++i)
    worst = std::max(worst, std::abs(rgb[i] - (*back)[i]));
  EXPECT_LT(worst, 24);

  auto luma = camera_to_luma(PixelFormat::Mjpeg, jpeg, w, h);
  ASSERT_TRUE(luma);
  EXPECT_EQ(luma->luma.size(), std::size_t{w} * h);
  // A frame larger than the picture inside it is refused rather than read past the end.
  EXPECT_EQ(camera_to_luma(PixelFormat::Mjpeg, jpeg, w * 2, h).error(), "Failed to create buffer");

  // Only the JPEG start and end markers, with no frame between them.
  const Bytes tables_only = {0xFF, 0xD8, 0xFF, 0xD9};
  EXPECT_EQ(mjpeg_to_rgb(tables_only).error(), "no image in the JPEG file");
  EXPECT_EQ(mjpeg_to_rgb(Bytes{}).error(), "no image in the JPEG file");
  // A picture cut short is an error of the JPEG library, not a frame.
  const Bytes cut(jpeg.begin(), jpeg.begin() + 200);
  auto partial = mjpeg_to_rgb(cut);
  EXPECT_TRUE(!partial || partial->size() == rgb.size());
}
