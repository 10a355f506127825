/*
 * Tests the photo path from file to packed JPEG: which files are offered, how `target_size`
 * scales, how `shrink` encodes, how alpha is flattened on white, and how EXIF turns are applied
 * and dropped. Fixtures are built with libvips, turned into bytes, passed through the photo
 * functions, and the results decoded with libvips again. `PhotoTest::SetUp` requires `ensure_vips`
 * before any image call. `StateFixture` then drives `PhotoState` through `start_shrink`,
 * `run_shrink`, `on_shrink_done`, `apply_smaller` and `keep_original` in different orders, to
 * check which result is kept and how the pending pack and the settings change.
 */
#include "photo/photo.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vips/vips8>

#include "photo/vips_init.hpp"

namespace quillmere::desktop::photo {
namespace {

namespace fs = std::filesystem;
using vips::VImage;

// Fixtures are made with the image library itself.
Bytes save(VImage img, const char* suffix, vips::VOption* options = nullptr) {
  void* buf = nullptr;
  std::size_t len = 0;
  // The library allocates `buf`. Its bytes are copied into the returned vector before `g_free`
  // releases it, so the result owns its own memory.
  img.write_to_buffer(suffix, &buf, &len, options);
  Bytes out(static_cast<std::uint8_t*>(buf), static_cast<std::uint8_t*>(buf) + len);
  g_free(buf);
  return out;
}

Image solid(std::uint32_t w, std::uint32_t h, std::uint8_t channels = 3) {
  Image img{w, h, channels, {}};
  // The size is computed in `std::size_t` so that `w * h * channels` cannot wrap in 32 bits. Every
  // byte is mid-grey 128.
  img.pixels.assign(static_cast<std::size_t>(w) * h * channels, 128);
  return img;
}

VImage decode(const Bytes& jpeg) {
  // An empty option string makes the library sniff the format from the bytes themselves.
  return VImage::new_from_buffer(jpeg.data(), jpeg.size(), "");
}

bool has_exif(const Bytes& jpeg) {
  const std::string_view s(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
  // The view is built with an explicit length of 6 so that the two trailing NUL bytes are part of
  // the search.
  return s.find(std::string_view("Exif\0\0", 6)) != std::string_view::npos;
}

class PhotoTest : public ::testing::Test {
 protected:
  // An `ASSERT` in `SetUp` stops the test before any image call if the library could not start.
  void SetUp() override { ASSERT_TRUE(ensure_vips()); }
};

TEST_F(PhotoTest, OfferedOnlyForLargePhotoFiles) {
  const fs::path dir = fs::path(QM_BINARY_DIR) / "photo_test_source";
  // The folder is cleared first so that files left by an earlier run cannot be picked up.
  fs::remove_all(dir);
  fs::create_directories(dir);
  // A real JPEG padded to an exact length: decoders ignore bytes after the end marker.
  const Bytes jpeg = save(VImage::black(64, 48, VImage::option()->set("bands", 3)) + 90, ".jpg");
  struct Case {
    const char* name;
    std::uint64_t len;
    bool offered;
  };
  // With a limit of 1000 passed, 1'024'000 bytes is not offered and one byte more is, so these
  // cases expect a strict comparison against 1000 × 1024. HEIC files and names without an
  // extension are refused at any size.
  const Case cases[] = {
      {"at.jpg", 1'024'000, false},    {"over.jpg", 1'024'001, true}, {"IMG.JPG", 1'100'000, true},
      {"shot.heic", 2'000'000, false}, {"noext", 2'000'000, false},   {"pic.webp", 2'000'000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = jpeg;
    bytes.resize(c.len, 0);
    {
      std::ofstream(dir / c.name, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    const auto src = photo_source(dir / c.name, 1000);
    EXPECT_EQ(src.has_value(), c.offered);
    if (!src) continue;
    EXPECT_EQ(src->name, c.name);
    EXPECT_EQ(src->len, c.len);
    // The bytes decide the format, not the name: JPEG bytes under .webp still decode.
    ASSERT_NE(src->image, nullptr);
    EXPECT_EQ(src->image->width, 64u);
    EXPECT_EQ(src->image->height, 48u);
  }
  // Not decodable: offered, but without an image, so the original is sent as packed.
  Bytes junk(2'000'000, 7);
  std::ofstream(dir / "broken.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(junk.data()), junk.size());
  const auto broken = photo_source(dir / "broken.png", 1000);
  ASSERT_TRUE(broken.has_value());
  EXPECT_EQ(broken->image, nullptr);
  // A missing path and a directory are never offered, even with a limit of 0.
  EXPECT_FALSE(photo_source(dir / "missing.jpg", 0).has_value());
  EXPECT_FALSE(photo_source(dir, 0).has_value());
}

TEST_F(PhotoTest, ResizableExtensions) {
  for (const char* yes : {"a.jpg", "IMG.JPG", "b.JpEg", "c.png", "d.webp"}) {
    EXPECT_TRUE(is_resizable_photo(yes)) << yes;
  }
  // A bare "jpg" counts as having no extension, and "e.jpg.zip" is judged only by its last
  // extension.
  for (const char* no : {"a.heic", "b.HEIF", "c", "jpg", "d.gif", "e.jpg.zip"}) {
    EXPECT_FALSE(is_resizable_photo(no)) << no;
  }
}

TEST_F(PhotoTest, ShrinkSizes) {
  struct Case {
    std::uint32_t w, h;
    std::uint8_t size;
    std::uint32_t tw, th;
  };
  // The longest side is scaled to `kSizes[size].longest` and the aspect ratio is kept. For
  // example, 4000×3000 at size 3 gives 3000 × 1024 / 4000 = 768. An image is never enlarged
  // (1000×800 stays), size 0 leaves it as it is, and 5000×1 keeps a short side of 1 rather than 0.
  const Case cases[] = {
      {4000, 3000, 1, 2560, 1920}, {4000, 3000, 3, 1024, 768},  {3000, 4000, 2, 1200, 1600},
      {1000, 800, 1, 1000, 800},   {4000, 3000, 0, 4000, 3000}, {5000, 1, 3, 1024, 1},
      {1601, 1601, 2, 1600, 1600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_EQ(target_size(c.w, c.h, kSizes[c.size].longest), std::pair(c.tw, c.th));
    // Only the last extension is replaced, so "IMG_1.HEIC.png" is expected to be packed as
    // "IMG_1.HEIC.jpg".
    const auto shrunk = shrink_and_pack(solid(c.w, c.h), "IMG_1.HEIC.png", c.size, 1);
    ASSERT_TRUE(shrunk.has_value()) << shrunk.error();
    const auto decoded = decode_pack(shrunk->pack.bytes);
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(decoded->manifest.entries.size(), 1u);
    EXPECT_EQ(decoded->manifest.entries[0].path, "IMG_1.HEIC.jpg");
    // The pack's single payload is exactly the JPEG whose length `shrink_and_pack` reported.
    EXPECT_EQ(decoded->payload.size(), shrunk->jpeg_len);
    const VImage out = decode(decoded->payload);
    EXPECT_EQ(static_cast<std::uint32_t>(out.width()), c.tw);
    EXPECT_EQ(static_cast<std::uint32_t>(out.height()), c.th);
  }
  // Halfway cases round away from zero: 1000 x 2001 down to 1024 gives 511.74... no; pick a
  // width whose scaled value is exactly .5: 2048 x 1025 at 1024 -> 512.5 -> 513.
  EXPECT_EQ(target_size(2048, 1025, 1024), std::pair(1024u, 513u));
  // This is the same halfway case with the axes swapped, so rounding does not depend on which side
  // is longer.
  EXPECT_EQ(target_size(1025, 2048, 1024), std::pair(513u, 1024u));
}

TEST_F(PhotoTest, QualityIsClampedAndChangesTheBytes) {
  Image img = solid(200, 150);
  // The varied pattern gives the encoder detail to lose, so different qualities produce different
  // bytes.
  for (std::size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = (i * 37 % 251) & 0xFF;
  const auto q0 = shrink(img, std::nullopt, 0);
  const auto q1 = shrink(img, std::nullopt, 1);
  const auto q85 = shrink(img, std::nullopt, 85);
  const auto q500 = shrink(img, std::nullopt, 500);
  const auto q100 = shrink(img, std::nullopt, 100);
  ASSERT_TRUE(q0 && q1 && q85 && q500 && q100);
  // Quality is clamped to 1..100: 0 encodes like 1, and 500 encodes like 100.
  EXPECT_EQ(*q0, *q1);
  EXPECT_EQ(*q500, *q100);
  EXPECT_LT(q1->size(), q85->size());
  // Baseline: a SOF0 marker, not a progressive SOF2.
  const auto has = [&](const Bytes& b, std::uint8_t m) {
    for (std::size_t i = 0; i + 1 < b.size(); ++i) {
      // Marker pairs are searched byte by byte. In JPEG entropy data a 0xFF is followed by a
      // stuffed 0x00, so a pair found here is a real marker.
      if (b[i] == 0xFF && b[i + 1] == m) return true;
    }
    return false;
  };
  EXPECT_TRUE(has(*q85, 0xC0));
  EXPECT_FALSE(has(*q85, 0xC2));
}

TEST_F(PhotoTest, TransparentPngBecomesWhite) {
  // Left half opaque red, right half fully transparent black.
  VImage left = VImage::black(20, 20, VImage::option()->set("bands", 4))
                    .new_from_image(std::vector<double>{255, 0, 0, 255});
  VImage right = VImage::black(20, 20, VImage::option()->set("bands", 4));
  VImage png = left.join(right, VIPS_DIRECTION_HORIZONTAL)
                   .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  const auto img = decode_upright(save(png, ".png"));
  ASSERT_TRUE(img.has_value()) << img.error();
  // `decode_upright` keeps the alpha channel; only `shrink` drops it.
  EXPECT_EQ(img->channels, 4);
  const auto jpeg = shrink(*img, std::nullopt, 85);
  ASSERT_TRUE(jpeg.has_value());
  const VImage out = decode(*jpeg);
  ASSERT_EQ(out.bands(), 3);
  const auto px = [&](int x, int y) { return out.getpoint(x, y); };
  // x = 35 lies in the transparent right half (columns 20..39), so every channel should come out
  // close to white.
  for (double c : px(35, 10)) EXPECT_GT(c, 245);
  EXPECT_GT(px(5, 10)[0], 230);
  EXPECT_LT(px(5, 10)[1], 30);
}

TEST_F(PhotoTest, FlattenFormula) {
  // The three pixels have alpha 0, alpha 255 and alpha 128.
  Image rgba{3, 1, 4, {10, 20, 30, 0, 10, 20, 30, 255, 200, 100, 0, 128}};
  const Image out = flatten_on_white(rgba);
  ASSERT_EQ(out.channels, 3);
  // This rounds to the nearest value. For a = 128 and c = 200: (25600 + 32385 + 127) / 255 = 58112
  // / 255, which gives 227.
  const auto f = [](unsigned a, unsigned c) { return (a * c + (255 - a) * 255 + 127) / 255; };
  const std::vector<std::uint8_t> want = {255,
                                          255,
                                          255,
                                          10,
                                          20,
                                          30,
                                          static_cast<std::uint8_t>(f(128, 200)),
                                          static_cast<std::uint8_t>(f(128, 100)),
                                          static_cast<std::uint8_t>(f(128, 0))};
  // Alpha 0 becomes pure white, and alpha 255 keeps the colour unchanged.
  EXPECT_EQ(out.pixels, want);
}

TEST_F(PhotoTest, ExifQuarterTurnIsMadeUprightAndStripped) {
  // Stored 40 x 20, red on the left, blue on the right; orientation 6 means "turn clockwise".
  VImage red = VImage::black(20, 20, VImage::option()->set("bands", 3))
                   .new_from_image(std::vector<double>{255, 0, 0});
  VImage blue = red.new_from_image(std::vector<double>{0, 0, 255});
  VImage stored = red.join(blue, VIPS_DIRECTION_HORIZONTAL)
                      .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  // The orientation tag is stored in the EXIF block that the save below writes, which `has_exif`
  // then confirms.
  stored.set("orientation", 6);
  const Bytes src = save(stored, ".jpg[Q=95]");
  ASSERT_TRUE(has_exif(src));
  const auto img = decode_upright(src);
  ASSERT_TRUE(img.has_value()) << img.error();
  EXPECT_EQ(img->width, 20u);
  // The quarter turn swaps the stored 40×20 into an upright 20×40.
  EXPECT_EQ(img->height, 40u);
  const auto jpeg = shrink(*img, std::nullopt, 85);
  ASSERT_TRUE(jpeg.has_value());
  // The re-encoded JPEG carries no EXIF block, so no viewer can turn it a second time.
  EXPECT_FALSE(has_exif(*jpeg));
  const VImage out = decode(*jpeg);
  EXPECT_EQ(out.width(), 20);
  EXPECT_EQ(out.height(), 40);
  EXPECT_GT(out.getpoint(10, 5)[0], 200);   // red is on top
  EXPECT_GT(out.getpoint(10, 35)[2], 200);  // blue at the bottom
}

TEST_F(PhotoTest, DecodeFailureIsText) {
  const Bytes junk(100, 0x42);
  const auto r = decode_upright(junk);
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().empty());
}

TEST_F(PhotoTest, JpgNames) {
  EXPECT_EQ(jpg_name("holiday.png"), "holiday.jpg");
  EXPECT_EQ(jpg_name("IMG.JPG"), "IMG.jpg");
  EXPECT_EQ(jpg_name("a.b.webp"), "a.b.jpg");
  EXPECT_EQ(jpg_name("noext"), "noext.jpg");
  // A name without an extension gets ".jpg" appended, and an empty name falls back to "photo.jpg".
  EXPECT_EQ(jpg_name(""), "photo.jpg");
}

// ---- the choice on the preflight screen ----

Pack pack_of(std::string_view text) {
  // The result of `pack_text` is dereferenced without a check; the fixtures rely on plain text
  // always packing.
  return *pack_text(PayloadKind::TextPlain, text, PackOptions{});
}

struct StateFixture : PhotoTest {
  Settings settings = Settings::make_default();
  PhotoState state;
  SharedPack pending = std::make_shared<const Pack>(pack_of("original"));

  void SetUp() override {
    PhotoTest::SetUp();
    settings.large_photos = "ask";
    // Both stored indices are out of range on purpose: `PhotoState::make` clamps them to 3 and 2.
    settings.photo_size = 9;
    settings.photo_quality = 7;
    state = PhotoState::make("big.png", 5'000'000, std::make_shared<Image>(solid(3000, 2000)),
                             settings);
  }
};

TEST_F(StateFixture, StartsFromClampedSettings) {
  EXPECT_EQ(state.size, 3);
  EXPECT_EQ(state.quality, 2);
  PhotoState none = PhotoState::make("x.png", 1, nullptr, settings);
  // With no decoded image there is nothing to shrink, so no job is made and `running` stays false.
  EXPECT_FALSE(none.start_shrink().has_value());
  EXPECT_FALSE(none.running);
}

TEST_F(StateFixture, StaleResultIsDropped) {
  state.size = 3;
  const auto small = *state.start_shrink();
  state.size = 2;
  const auto medium = *state.start_shrink();
  ShrinkDone late_small = run_shrink(small);
  ASSERT_TRUE(late_small.result.has_value());
  // The size-3 job is stale once size 2 is picked. Its result is dropped, and `running` stays true
  // because the size-2 job is still outstanding.
  EXPECT_FALSE(state.on_shrink_done(std::move(late_small), settings));
  EXPECT_FALSE(state.shrunk.has_value());
  EXPECT_TRUE(state.running);
  // `on_shrink_done` returns false here even though the result is stored. It returns true only
  // when the setting is "smaller" and the result is applied without a click.
  EXPECT_FALSE(state.on_shrink_done(run_shrink(medium), settings));
  ASSERT_TRUE(state.shrunk.has_value());
  EXPECT_EQ(state.shrunk->size, 2);
  EXPECT_FALSE(state.running);
}

TEST_F(StateFixture, KeepOriginalIgnoresLateShrinkAndRestoresStash) {
  const auto job = *state.start_shrink();
  state.remember = true;
  const Outcome kept = state.keep_original(pending, settings);
  // With remember set, keeping the original before any result saves "original" as the setting. No
  // rename is asked for, since the pending pack was never swapped.
  EXPECT_FALSE(kept.refresh_as.has_value());  // nothing was stashed
  EXPECT_TRUE(kept.save_settings);
  EXPECT_EQ(settings.large_photos, "original");
  // After the original is kept, a late result is neither stored nor applicable, so the pending
  // pack stays the text pack.
  EXPECT_FALSE(state.on_shrink_done(run_shrink(job), settings));
  EXPECT_FALSE(state.shrunk.has_value());
  EXPECT_FALSE(state.apply_smaller(pending, true, settings).refresh_as.has_value());
  EXPECT_EQ(pending->manifest.name, pack_of("original").manifest.name);
  EXPECT_EQ(pending->bytes, pack_of("original").bytes);
}

TEST_F(StateFixture, ApplyThenKeepSwapsPacks) {
  const Bytes original = pending->bytes;
  ASSERT_FALSE(state.on_shrink_done(run_shrink(*state.start_shrink()), settings));
  state.remember = true;
  // Applying by the user with remember set writes "smaller" and the current size and quality into
  // the settings. It also swaps the pending pack for the shrunk one, renamed to ".jpg".
  const Outcome applied = state.apply_smaller(pending, true, settings);
  EXPECT_EQ(applied.refresh_as, "big.jpg");
  EXPECT_TRUE(applied.save_settings);
  EXPECT_EQ(settings.large_photos, "smaller");
  EXPECT_EQ(settings.photo_size, 3);
  EXPECT_EQ(settings.photo_quality, 2);
  EXPECT_TRUE(state.applied && state.applied_by_user);
  EXPECT_NE(pending->bytes, original);
  EXPECT_EQ(state.applied_len, decode_pack(pending->bytes)->payload.size());
  // Keeping afterwards restores the stashed original bytes and asks for a rename back to the
  // original name.
  const Outcome kept = state.keep_original(pending, settings);
  EXPECT_EQ(kept.refresh_as, "big.png");
  EXPECT_EQ(pending->bytes, original);
  EXPECT_FALSE(state.applied);
  EXPECT_TRUE(state.kept_original);
}

TEST_F(StateFixture, SmallerSettingAppliesWithoutClickOrSave) {
  settings.large_photos = "smaller";
  const Settings before = settings;
  state.remember = true;
  ASSERT_TRUE(state.on_shrink_done(run_shrink(*state.start_shrink()), settings));
  // An automatic apply (`false`) swaps the pack but leaves the settings unchanged and unsaved,
  // even with remember set.
  const Outcome o = state.apply_smaller(pending, false, settings);
  EXPECT_TRUE(o.refresh_as.has_value());
  EXPECT_FALSE(o.save_settings);
  EXPECT_EQ(settings, before);
  // Once applied, a later result (another size picked) is not applied on its own.
  state.size = 1;
  EXPECT_FALSE(state.on_shrink_done(run_shrink(*state.start_shrink()), settings));
}

TEST_F(StateFixture, ShrinkErrorKeepsOriginalPending) {
  // A 10×10 image with an empty pixel buffer makes the shrink fail.
  state.image = std::make_shared<Image>(Image{10, 10, 3, {}});  // no pixels
  EXPECT_FALSE(state.on_shrink_done(run_shrink(*state.start_shrink()), settings));
  ASSERT_TRUE(state.error.has_value());
  EXPECT_FALSE(state.shrunk.has_value());
  EXPECT_FALSE(state.running);
  // A new start clears the error.
  state.start_shrink();
  EXPECT_FALSE(state.error.has_value());
}

}  // namespace
}  // namespace quillmere::desktop::photo
