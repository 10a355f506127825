// quillmere-cli read, driven as a user would: pictures of a stream of codes in, the content out.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "cli_runner.hpp"
#include "magick_camera.hpp"
#include "quillmere/hash.hpp"
#include "quillmere/light.hpp"
#include "quillmere/light_profile.hpp"
#include "quillmere/pack.hpp"
#include "quillmere/qr.hpp"
#include "screen_camera.hpp"
#include "vips_image.hpp"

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
      const cli::VipsImageRef v(vips_image_new_from_memory(
          img.pixels.data(), img.pixels.size(), static_cast<int>(img.width),
          static_cast<int>(img.height), 4, VIPS_FORMAT_UCHAR));
      EXPECT_TRUE(v) << cli::vips_failure();
      char name[32];
      std::snprintf(name, sizeof name, "frame-%04zu.%s", k, k % 3 == 2 ? "jpg" : "png");
      const fs::path path = dir_ / "frames" / name;
      if (k % 3 == 2) {
        VipsImage* rgb = nullptr;
        EXPECT_EQ(vips_extract_band(v.get(), &rgb, 0, "n", 3, nullptr), 0) << cli::vips_failure();
        const cli::VipsImageRef three(rgb);
        EXPECT_EQ(vips_jpegsave(three.get(), path.c_str(), "Q", 85, nullptr), 0)
            << cli::vips_failure();
      } else {
        EXPECT_EQ(vips_pngsave(v.get(), path.c_str(), nullptr), 0) << cli::vips_failure();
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

  const std::string usage =
      "usage: quillmere-cli read [-o OUT [--force]] [--grid CxR] [--fingerprint HEX] (IMAGE... | "
      "DIR)\n";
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

// A Turbo stream of 40 KB filmed off a screen by a camera (frames made by ImageMagick: bezel,
// perspective, blur, noise, gamma, 1280 x 720 JPEG at quality 70): the frames of 1.3 passes are
// enough to rebuild it, and nothing wrong is rebuilt.
TEST_F(ReadCli, RebuildsAFilmedTurboStreamWithinOnePassAndAThird) {
  Bytes content(40 * 1024);
  std::mt19937_64 rng(23);
  for (auto& b : content) b = static_cast<std::uint8_t>(rng());
  const fs::path file = dir_ / "photo.raw";
  spit(file, std::string(content.begin(), content.end()));
  const Outcome packed = run({"pack", file.string(), "-o", (dir_ / "in.qmpk").string()});
  ASSERT_EQ(packed.code, 0) << packed.err;
  const std::string pack = slurp(dir_ / "in.qmpk");

  // The send screen's frames for a 1280 x 800 window, as `frames` fits them.
  const LightProfile profile = LightSpeed(LightSpeed::Turbo).fit_screen(1280, 800 - 140);
  auto stream = FountainStream::create(Bytes(pack.begin(), pack.end()), profile, 8);
  ASSERT_TRUE(stream.has_value());
  const std::uint64_t frames = (stream->pass_frames() * 13 + 9) / 10;
  std::vector<YFrame> shown;
  for (std::uint64_t k = 0; k < frames; ++k) {
    auto frame = stream->frame(k);
    ASSERT_TRUE(frame.has_value());
    const RgbaImage img = raster_unique_frame(*frame, 4);
    shown.push_back(testsupport::from_rgba(img.pixels, img.width, img.height));
  }
  testsupport::MagickCamera camera(testsupport::film_strength("moderate"), 3);
  camera.film_files(shown, dir_ / "filmed");

  const Outcome r = run({"read", "-o", (dir_ / "out.qmpk").string(), (dir_ / "filmed").string()});
  ASSERT_EQ(r.code, 0) << frames << " frames: " << r.err;
  EXPECT_EQ(slurp(dir_ / "out.qmpk"), pack);
}

// Printed pages of every size the paper command makes, rendered at 150 dpi and laid a little
// askew, read with plain `read`: a page holds more codes than the 3 x 2 its header announces.
TEST_F(ReadCli, ReadsPrintedPagesLaidAskew) {
  struct Case {
    std::size_t bytes;  // 0: a short text, the smallest page
    int codes;
  };
  const Case cases[] = {{0, 6}, {2000, 8}, {6000, 15}, {8600, 20}};
  // Under the sanitizers (several times slower) the smallest and the fullest page only.
  const bool quick = std::getenv("QM_SANITIZED") != nullptr;
  std::mt19937_64 rng(31);
  double turn = 1.5;
  for (const char* paper : {"--a4", "--letter"}) {
    for (const auto& c : cases) {
      if (quick && (c.codes == 8 || c.codes == 15)) continue;
      const std::string name = std::string(paper + 2) + "-" + std::to_string(c.codes);
      SCOPED_TRACE(name);
      std::string bytes(c.bytes, '\0');
      for (auto& b : bytes) b = static_cast<char>(rng());
      const fs::path file = dir_ / (name + ".bin"), pdf = dir_ / (name + ".pdf");
      spit(file, bytes);
      std::vector<std::string> args = {"paper", paper, "-o", pdf.string()};
      if (c.bytes == 0) {
        args.insert(args.end(), {"--text", "hello"});
      } else {
        args.push_back(file.string());
      }
      const Outcome made = run(args);
      ASSERT_EQ(made.code, 0) << made.err;
      ASSERT_NE(made.out.find(std::to_string(c.codes) + " codes"), std::string::npos) << made.out;

      const fs::path png = dir_ / name;
      ASSERT_EQ(
          run_program({"pdftoppm", "-r", "150", "-png", "-singlefile", pdf.string(), png.string()},
                      dir_)
              .code,
          0);
      turn = -turn * 1.2;  // both ways, up to about 3 degrees
      ASSERT_EQ(run_program({"convert", png.string() + ".png", "-background", "white", "-rotate",
                             std::to_string(turn), png.string() + ".png"},
                            dir_)
                    .code,
                0);

      const fs::path out = dir_ / (name + ".out");
      const Outcome r = run({"read", "-o", out.string(), png.string() + ".png"});
      ASSERT_EQ(r.code, 0) << r.err;
      const fs::path unpacked = dir_ / (name + "-unpacked");
      ASSERT_EQ(run({"unpack", out.string(), "-d", unpacked.string()}).code, 0);
      if (c.bytes > 0) {
        EXPECT_EQ(slurp(unpacked / (name + ".bin")), bytes);
      }
    }
  }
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

// The frames of two transfers in turn in one folder (two runs of `frames` merged by name): the
// first is rebuilt, the other is named with the command that reads it, and that command does.
TEST_F(ReadCli, TwoTransfersInTurnAreReadApart) {
  const std::string first = frames_of("first", 12'000, 15);
  const std::string second = frames_of("second", 8'000, 16);
  const fs::path both = dir_ / "both";
  fs::create_directories(both);
  for (const char* which : {"first", "second"})
    for (const auto& e : fs::directory_iterator(dir_ / which))
      fs::copy_file(e.path(), both / (e.path().stem().string() + "-" + which + ".png"));

  const Outcome r = run({"read", "-o", (dir_ / "out").string(), both.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(slurp(dir_ / "out"), first);
  const std::string hex = quillmere::to_hex(quillmere::blake3_hash(quillmere::as_bytes(second)));
  EXPECT_NE(r.err.find("frame-000000-second.png: codes of another transfer (fingerprint " +
                       hex.substr(0, 8) + " "),
            std::string::npos)
      << r.err;
  const std::string command =
      "read it with: quillmere-cli read --fingerprint " + hex.substr(0, 16) + " -o FILE ";
  ASSERT_NE(r.err.find(command + both.string() + "\n"), std::string::npos) << r.err;

  const Outcome other = run(
      {"read", "--fingerprint", hex.substr(0, 16), "-o", (dir_ / "other").string(), both.string()});
  ASSERT_EQ(other.code, 0) << other.err;
  EXPECT_EQ(slurp(dir_ / "other"), second);
}
