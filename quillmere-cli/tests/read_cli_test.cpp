// quillmere-cli read, driven as a user would: pictures of a stream of codes in, the content out.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>
#include <vips/vips8>

#include "cli_runner.hpp"
#include "quillmere/light.hpp"
#include "quillmere/light_profile.hpp"
#include "quillmere/pack.hpp"
#include "quillmere/qr.hpp"

namespace fs = std::filesystem;
using namespace quillmere;
using namespace quillmere::clitest;

namespace {

class ReadCli : public CliTest {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(VIPS_INIT("read_cli_test"), 0); }

  void SetUp() override {
    CliTest::SetUp();
    fs::create_directories(dir_ / "frames");
  }

  // The sender's frames, as the codes screen draws them, saved as pictures: every third one a
  // JPEG, the rest PNG. Returns the pack they carry.
  Bytes write_frames(std::size_t frames, LightProfile profile) {
    std::mt19937 rng(5);
    std::string text;
    for (int i = 0; i < 3000; ++i) text += static_cast<char>('a' + rng() % 26);
    auto pack = pack_text(PayloadKind::TextPlain, text, {});
    EXPECT_TRUE(pack.has_value());
    auto stream = FountainStream::create(pack->bytes, profile, 8);
    EXPECT_TRUE(stream.has_value());
    for (std::size_t k = 0; k < frames; ++k) {
      auto frame = stream->frame(k);
      EXPECT_TRUE(frame.has_value());
      const RgbaImage img = raster_unique_frame(*frame, 4);
      vips::VImage v = vips::VImage::new_from_memory(
          const_cast<std::uint8_t*>(img.pixels.data()), img.pixels.size(),
          static_cast<int>(img.width), static_cast<int>(img.height), 4, VIPS_FORMAT_UCHAR);
      char name[32];
      std::snprintf(name, sizeof name, "frame-%04zu.%s", k, k % 3 == 2 ? "jpg" : "png");
      const fs::path path = dir_ / "frames" / name;
      if (k % 3 == 2) {
        v.extract_band(0, vips::VImage::option()->set("n", 3))
            .jpegsave(path.c_str(), vips::VImage::option()->set("Q", 85));
      } else {
        v.pngsave(path.c_str());
      }
    }
    return pack->bytes;
  }

  // A file of random bytes packed and shown by `frames` (the reliable speed on a 1920 x 1080
  // screen: two codes per frame) into dir_/name. Returns the pack.
  std::string frames_of(const std::string& name, std::size_t size, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    spit(dir_ / (name + ".bin"), bytes);
    const fs::path pack = dir_ / (name + ".qmpk");
    const Outcome p = run({"pack", (dir_ / (name + ".bin")).string(), "-o", pack.string()});
    EXPECT_EQ(p.code, 0) << p.err;
    const Outcome f = run({"frames", "--pack", pack.string(), "-o", (dir_ / name).string()});
    EXPECT_EQ(f.code, 0) << f.err;
    return slurp(pack);
  }
};

}  // namespace

TEST_F(ReadCli, RebuildsThePackFromAFolderOfFrames) {
  LightProfile profile;  // version 10, one code per frame
  const Bytes pack = write_frames(40, profile);
  const fs::path out = dir_ / "out.qmpk";
  const Outcome r = run({"read", "-o", out.string(), (dir_ / "frames").string()});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string got = slurp(out);
  EXPECT_EQ(Bytes(got.begin(), got.end()), pack);
  EXPECT_NE(r.err.find("images read"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("100%"), std::string::npos) << r.err;
}

// What `frames` writes for each speed reads back into the same pack.
TEST_F(ReadCli, ReadsWhatFramesWrites) {
  std::mt19937 rng(9);
  std::string text;
  for (int i = 0; i < 5000; ++i) text += static_cast<char>('a' + rng() % 26);
  auto pack = pack_text(PayloadKind::TextPlain, text, {});
  ASSERT_TRUE(pack.has_value());
  const fs::path pack_file = dir_ / "in.qmpk";
  std::ofstream(pack_file, std::ios::binary)
      .write(reinterpret_cast<const char*>(pack->bytes.data()),
             static_cast<std::streamsize>(pack->bytes.size()));
  for (const char* speed : {"reliable", "balanced", "turbo", "max"}) {
    const fs::path frames = dir_ / speed;
    const Outcome w = run({"frames", "--pack", pack_file.string(), "-o", frames.string(), "--speed",
                           speed, "--size", "1280x800"});
    ASSERT_EQ(w.code, 0) << speed << ": " << w.err;
    const fs::path out = dir_ / (std::string(speed) + ".out");
    const Outcome r = run({"read", "-o", out.string(), frames.string()});
    ASSERT_EQ(r.code, 0) << speed << ": " << r.err;
    const std::string got = slurp(out);
    EXPECT_EQ(Bytes(got.begin(), got.end()), pack->bytes) << speed;
  }
}

TEST_F(ReadCli, GridOfCodesAndNamedImages) {
  LightProfile profile;
  profile.grid_w = 2;
  profile.grid_h = 1;
  const Bytes pack = write_frames(24, profile);
  std::vector<std::string> args = {"read", "--grid", "2x1", "-o", (dir_ / "out").string()};
  for (const auto& e : fs::directory_iterator(dir_ / "frames")) args.push_back(e.path().string());
  const Outcome r = run(args);
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string got = slurp(dir_ / "out");
  EXPECT_EQ(Bytes(got.begin(), got.end()), pack);
}

TEST_F(ReadCli, TooFewCodesAndBadArguments) {
  LightProfile profile;
  write_frames(3, profile);
  const Outcome few = run({"read", "-o", (dir_ / "out").string(), (dir_ / "frames").string()});
  EXPECT_EQ(few.code, 1);
  EXPECT_NE(few.err.find("quillmere-cli: not enough codes to rebuild the content\n"),
            std::string::npos)
      << few.err;
  EXPECT_NE(few.err.find("3 images read"), std::string::npos) << few.err;
  EXPECT_FALSE(fs::exists(dir_ / "out"));

  const std::string usage = "usage: quillmere-cli read [-o OUT] [--grid CxR] (IMAGE... | DIR)\n";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"read"},
                                               {"read", "--grid", "7x1", "x.png"},
                                               {"read", "--grid", "2by2", "x.png"},
                                               {"read", "-o"},
                                               {"read", "--bogus", "x.png"}}) {
    const Outcome r = run(args);
    EXPECT_EQ(r.code, 2) << args.size();
    EXPECT_EQ(r.err, usage);
  }
  std::ofstream(dir_ / "not-a-picture.png") << "plain text";
  const Outcome bad = run({"read", (dir_ / "not-a-picture.png").string()});
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.err.rfind("quillmere-cli: io: ", 0), 0u) << bad.err;
}

// A frame of another transfer among the frames (a code another screen showed, caught once) does
// not throw away what was read before it.
TEST_F(ReadCli, OneForeignFrameAmongTheFramesChangesNothing) {
  const std::string pack = frames_of("mine", 30'000, 11);
  frames_of("other", 20'000, 12);
  // Its first frame: its header and one symbol, read between frames 40 and 41.
  fs::copy_file(dir_ / "other" / "frame-000000.png", dir_ / "mine" / "frame-000040a.png");
  const Outcome r = run({"read", "-o", (dir_ / "out").string(), (dir_ / "mine").string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(slurp(dir_ / "out"), pack);
}

// The frames of one transfer, then those of another for good: the second is read.
TEST_F(ReadCli, ASecondTransferThatTakesOverIsRead) {
  frames_of("first", 30'000, 13);
  const std::string second = frames_of("second", 20'000, 14);
  const fs::path both = dir_ / "both";
  fs::create_directories(both);
  for (int k = 0; k < 30; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06d.png", k);
    fs::copy_file(dir_ / "first" / name, both / name);
  }
  for (const auto& e : fs::directory_iterator(dir_ / "second"))
    fs::copy_file(e.path(), both / ("then-" + e.path().filename().string()));
  const Outcome r = run({"read", "-o", (dir_ / "out").string(), both.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(slurp(dir_ / "out"), second);
}
