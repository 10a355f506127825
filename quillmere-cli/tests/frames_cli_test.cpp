/*
 * Runs the CLI's frames command and checks the PNG frames it writes against the library's own
 * prediction. Each frame is cut into its grid of cells, and each cell is decoded with zbarimg. In
 * the first test, every decoded code must equal the packet that a FountainStream, built from the
 * same pack and fitted profile, assigns to that slot. In the second, the codes are fed to a
 * FountainDecoder until the pack is rebuilt. All files live in the fixture's dir_, and VIPS must
 * be initialised for the suite before read_frame crops anything.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "cli_runner.hpp"
#include "quillmere/light.hpp"
#include "quillmere/pack.hpp"
#include "vips_image.hpp"

namespace fs = std::filesystem;
using namespace quillmere;
using namespace quillmere::clitest;

namespace {

class FramesCli : public CliTest {
 protected:
  // Runs once for the whole suite, before any read_frame call needs libvips.
  static void SetUpTestSuite() { ASSERT_EQ(VIPS_INIT("frames-cli-test"), 0); }

  Outcome frames(std::vector<std::string> args) {
    // Prepends the subcommand so that each case lists only its options.
    args.insert(args.begin(), "frames");
    return run(std::move(args));
  }

  // Reads every code of one frame image with zbarimg, one cell at a time, in reading order.
  std::vector<Bytes> read_frame(const fs::path& png, const LightProfile& p) {
    const cli::VipsImageRef img(vips_image_new_from_file(png.c_str(), nullptr));
    EXPECT_TRUE(img) << png << ": " << cli::vips_failure();
    if (!img) return {};
    // A version v QR symbol has 4v+17 modules, so this is that plus 8, at 4 pixels each; for
    // example, version 10 gives 4 * 65 = 260 pixels per cell.
    const int cell = 4 * (4 * p.qr_version + 25);
    EXPECT_EQ(vips_image_get_width(img.get()), cell * p.grid_w);
    EXPECT_EQ(vips_image_get_height(img.get()), cell * p.grid_h);
    std::vector<Bytes> codes;
    for (int i = 0; i < p.grid_w * p.grid_h; ++i) {
      // Every cell is saved to the same path, overwriting the previous one, because zbarimg reads
      // from a file.
      const fs::path crop = dir_ / "cell.png";
      VipsImage* part = nullptr;
      // Cell i sits at column i % grid_w and row i / grid_w; with grid_w 3, cell 4 starts at
      // (cell, cell).
      EXPECT_EQ(vips_crop(img.get(), &part, (i % p.grid_w) * cell, (i / p.grid_w) * cell, cell,
                          cell, nullptr),
                0)
          << cli::vips_failure();
      const cli::VipsImageRef cut(part);
      EXPECT_EQ(vips_pngsave(cut.get(), crop.c_str(), nullptr), 0) << cli::vips_failure();
      // Turns off every symbology, then turns QR back on, and asks for the binary data as it is
      // rather than as text.
      Outcome r = run_program({"zbarimg", "--quiet", "--raw", "-Sdisable", "-Sqrcode.enable",
                               "-Sbinary", crop.string()},
                              dir_);
      EXPECT_EQ(r.code, 0) << png << " cell " << i << ": " << r.err;
      // zbarimg ends each symbol's data with a newline of its own.
      if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
      // A cell that fails to decode still adds an entry, so indices keep matching the expected
      // packets' slots.
      codes.emplace_back(r.out.begin(), r.out.end());
    }
    return codes;
  }

  std::vector<fs::path> pngs(const fs::path& out) {
    std::vector<fs::path> files;
    // directory_iterator gives no order; sorting the zero-padded frame-NNNNNN names puts the
    // frames in sequence.
    for (const auto& e : fs::directory_iterator(out)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
  }
};

// The same n and seed always give the same bytes; each byte keeps the low 8 bits of one generator
// output.
Bytes sample(std::size_t n, std::uint32_t seed) {
  Bytes b(n);
  std::mt19937 rng(seed);
  for (auto& v : b) v = static_cast<std::uint8_t>(rng());
  return b;
}

}  // namespace

TEST_F(FramesCli, EveryCodeReadsBackAsThePacketOfItsSlot) {
  // An incompressible pack of a few KB, so that a pass spans several frames.
  auto pack = pack_bytes(PayloadKind::File, std::nullopt, "noise.bin", sample(4000, 9), {});
  ASSERT_TRUE(pack) << pack.error().display();
  const fs::path pack_file = dir_ / "in.qmpk";
  std::ofstream(pack_file, std::ios::binary)
      .write(reinterpret_cast<const char*>(pack->bytes.data()),
             static_cast<std::streamsize>(pack->bytes.size()));

  struct Case {
    std::string speed, size;
    // In every case h is 140 less than the height given in --size.
    std::uint32_t w, h;  // the area the profile is fitted to
    std::optional<std::uint64_t> frames;
  } cases[] = {
      {"reliable", "1280x800", 1280, 660, std::nullopt},
      {"max", "1920x1080", 1920, 940, 3},
      {"turbo", "1200x1140", 1200, 1000, 2},
  };
  for (const auto& c : cases) {
    const fs::path out = dir_ / ("out-" + c.speed);
    std::vector<std::string> args = {"--pack", pack_file.string(), "-o",  out.string(), "--speed",
                                     c.speed,  "--size",           c.size};
    if (c.frames) args.insert(args.end(), {"--frames", std::to_string(*c.frames)});
    Outcome r = frames(args);
    ASSERT_EQ(r.code, 0) << r.err;

    // Builds the expected profile and stream independently of the CLI, to predict the pass length,
    // the header line and every packet.
    const LightProfile p = LightSpeed::parse(c.speed).fit_screen(c.w, c.h);
    auto stream = FountainStream::create(pack->bytes, p, 8);
    ASSERT_TRUE(stream);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("pass: (\\d+) frames"))) << r.out;
    const std::uint64_t pass = std::stoull(m[1]);
    EXPECT_EQ(pass, stream->pass_frames());
    EXPECT_NE(
        r.out.find(fmt::format("QR version {}-L, {}x{} codes", p.qr_version, p.grid_w, p.grid_h)),
        std::string::npos)
        << r.out;

    auto files = pngs(out);
    // Without --frames, the expected count is one pass plus a quarter of a pass, rounded up; a
    // pass of 10 gives 10 + 13/4 = 13 files.
    const std::uint64_t want = c.frames.value_or(pass + (pass + 3) / 4);
    ASSERT_EQ(files.size(), want);
    for (std::uint64_t k = 0; k < files.size(); ++k) {
      EXPECT_EQ(files[k].filename(), fmt::format("frame-{:06}.png", k));
      auto codes = read_frame(files[k], p);
      auto expected = stream->frame_packets(k);
      ASSERT_EQ(codes.size(), expected.size());
      for (std::size_t i = 0; i < codes.size(); ++i)
        EXPECT_TRUE(codes[i] == expected[i]) << c.speed << " frame " << k << " slot " << i;
    }
  }
}

TEST_F(FramesCli, PackedPathsComeBackThroughTheDecoder) {
  const fs::path src = dir_ / "src";
  fs::create_directories(src / "sub");
  std::ofstream(src / "a.txt") << "hello from the frames test\n";
  Bytes noise = sample(3000, 4);
  std::ofstream(src / "sub" / "b.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(noise.data()), 3000);

  const fs::path out = dir_ / "out";
  Outcome r = frames({src.string(), "-o", out.string(), "--size", "1280x800"});
  ASSERT_EQ(r.code, 0) << r.err;
  // With no --speed given, this expects the reliable profile fitted to 1280x660, as in the first
  // test's first case.
  const LightProfile p = LightSpeed(LightSpeed::Reliable).fit_screen(1280, 660);
  FountainDecoder dec;
  std::optional<Bytes> payload;
  for (const auto& f : pngs(out)) {
    for (const Bytes& code : read_frame(f, p)) {
      auto res = dec.push(code);
      ASSERT_TRUE(res) << res.error().display();
      // The payload is taken whenever a push reports Done; any push that fails stops the test.
      if (auto* done = std::get_if<FountainDecoder::Done>(&*res)) payload = done->payload;
    }
  }
  // Only the default frame count is written, so the frames of one run must be enough for the
  // decoder.
  ASSERT_TRUE(payload) << "one pass did not rebuild the pack";
  auto decoded = decode_pack(*payload);
  ASSERT_TRUE(decoded) << decoded.error().display();
  // The two entries are a.txt and sub/b.bin.
  ASSERT_EQ(decoded->manifest.entries.size(), 2u);
}

TEST_F(FramesCli, CommandLineErrors) {
  // Usage mistakes must exit with 2 and print the usage line; a missing input file exits with 1
  // and an io error.
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  } cases[] = {
      {{"-o", "x"}, 2, "usage: quillmere-cli frames"},
      {{"a", "--pack", "b", "-o", "x"}, 2, "usage: quillmere-cli frames"},
      {{"a"}, 2, "usage: quillmere-cli frames"},
      {{"a", "-o", "x", "--speed", "warp"}, 2, "usage: quillmere-cli frames"},
      {{"a", "-o", "x", "--size", "12x"}, 2, "usage: quillmere-cli frames"},
      {{"a", "-o", "x", "--frames", "-1"}, 2, "usage: quillmere-cli frames"},
      {{"--pack", "/nonexistent/p", "-o", "x"}, 1, "quillmere-cli: io: "},
  };
  for (const auto& c : cases) {
    Outcome r = frames(c.args);
    EXPECT_EQ(r.code, c.code) << c.args[0];
    // rfind with position 0 returns 0 only when err starts with the expected prefix.
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
  }
  // A file that is neither a pack nor sealed bytes is refused before any frame is written.
  std::ofstream(dir_ / "junk") << "not a pack at all";
  Outcome r = frames({"--pack", (dir_ / "junk").string(), "-o", (dir_ / "out").string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("quillmere-cli: invalid pack", 0), 0u) << r.err;
  // The output folder must not exist, which shows the refusal came before any output was created.
  EXPECT_FALSE(fs::exists(dir_ / "out"));
}
