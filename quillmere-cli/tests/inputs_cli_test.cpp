// What the commands accept as input: folders, special files and inputs beyond a command's limit
// get a clear error, found before the input is read, never a crash or a read without end.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli_runner.hpp"
#include "vips_image.hpp"

namespace fs = std::filesystem;
using namespace quillmere::clitest;

namespace {

bool sanitized() {
  return std::getenv("QM_SANITIZED") != nullptr;
}

// A file of `size` zero bytes that takes no room on disk.
void sparse(const fs::path& p, std::uint64_t size) {
  { std::ofstream touch(p); }
  fs::resize_file(p, size);
}

// The CRC of `bytes` continuing one of the bytes before them (0 for none).
std::uint32_t crc32_continued(std::uint32_t before, const std::string& bytes) {
  std::uint32_t c = ~before;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

std::uint32_t crc32(const std::string& bytes) {
  return crc32_continued(0, bytes);
}

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

std::string chunk(const std::string& type, const std::string& data) {
  return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(crc32(type + data));
}

// A small PNG whose header declares a grey picture of w x h pixels, with a scrap of image data.
std::string png_declaring(std::uint32_t w, std::uint32_t h) {
  const std::string ihdr = be32(w) + be32(h) + std::string{8, 0, 0, 0, 0};
  const std::string idat = std::string{0x78, 0x01} + std::string(64, '\0');
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", idat) +
         chunk("IEND", "");
}

using Inputs = CliTest;

}  // namespace

TEST_F(Inputs, FoldersAndSpecialFilesAreRefusedNotRead) {
  fs::create_directories(dir_ / "folder");
  const std::string folder = (dir_ / "folder").string(), out = (dir_ / "out").string();
  const std::string is_dir = "quillmere-cli: io: " + folder + ": Is a directory\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"inspect", folder}, is_dir},
      {{"unpack", folder, "-d", out}, is_dir},
      {{"seal", folder, "-o", out}, is_dir},
      {{"unseal", folder, "-o", out}, is_dir},
      {{"frames", "--pack", folder, "-o", out}, is_dir},
      {{"inspect", "/dev/zero"}, "quillmere-cli: io: /dev/zero: not a regular file\n"},
      {{"unpack", "/dev/urandom", "-d", out},
       "quillmere-cli: io: /dev/urandom: not a regular file\n"},
      {{"inspect", "/proc/self/mem"}, "quillmere-cli: io: /proc/self/mem: Input/output error\n"},
  };
  for (const auto& c : cases) {
    const Outcome r = run(c.args);
    EXPECT_EQ(r.code, 1) << c.args[0] << " " << c.args[1] << ": " << r.err;
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_FALSE(fs::exists(out));

  // Standard input that is a device is refused the same way.
  RunOptions from_zero;
  from_zero.stdin_file = "/dev/zero";
  const Outcome zero = run({"inspect", "-"}, from_zero);
  EXPECT_EQ(zero.code, 1);
  EXPECT_EQ(zero.err, "quillmere-cli: io: standard input: not a regular file\n");
}

TEST_F(Inputs, InputsBeyondTheCommandsLimitAreRefusedBySize) {
  if (sanitized()) GTEST_SKIP() << "address-space limits and sanitizers do not mix";
  // Under a 512 MiB address space nothing of these inputs can be read whole: a refusal by size
  // is the only way to get the expected message.
  sparse(dir_ / "1G.bin", 1ull << 30);
  sparse(dir_ / "300M.jpg", 300ull << 20);
  sparse(dir_ / "60G.qmpk", 60ull << 30);
  const std::string out = (dir_ / "out").string();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"paper", (dir_ / "1G.bin").string(), "-o", out},
       "quillmere-cli: payload exceeds cap (1073741824 > 9072 bytes)\n"},
      {{"frames", "--pack", (dir_ / "300M.jpg").string(), "-o", out, "--frames", "1"},
       "quillmere-cli: payload exceeds cap (314572800 > 268435456 bytes)\n"},
      {{"frames", (dir_ / "1G.bin").string(), "-o", out, "--frames", "1"},
       "quillmere-cli: payload exceeds cap (1073741824 > 268435456 bytes)\n"},
      {{"inspect", (dir_ / "60G.qmpk").string()},
       "quillmere-cli: payload exceeds cap (64424509440 > 57982058507 bytes)\n"},
      {{"pack", (dir_ / "60G.qmpk").string(), "-o", out},
       "quillmere-cli: payload exceeds cap (64424509440 > 53687091200 bytes)\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {"prlimit", "--as=536870912", QM_CLI_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const Outcome r = run_program(argv, dir_);
    EXPECT_EQ(r.code, 1) << c.args[0] << ": " << r.err;
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_FALSE(fs::exists(out));
}

// What may be larger than memory is read, packed, sealed and opened a piece at a time: under a
// 512 MiB address space, 1 GiB packs and 600 MiB seal and open again.
TEST_F(Inputs, LargeInputsArePackedSealedAndOpenedInBoundedMemory) {
  if (sanitized()) GTEST_SKIP() << "address-space limits and sanitizers do not mix";
  spit(dir_ / "big" / "note.txt", "hello");
  sparse(dir_ / "big" / "zeros.bin", 1ull << 30);
  sparse(dir_ / "600M.bin", 600ull << 20);
  const std::string pack = (dir_ / "big.qmpk").string(), sealed = (dir_ / "600M.sealed").string(),
                    opened = (dir_ / "600M.back").string();
  RunOptions with_password;
  with_password.env = {{"QUILLMERE_PASSWORD", "long enough"}};
  with_password.new_session = true;
  const std::vector<std::vector<std::string>> steps = {
      {"pack", (dir_ / "big").string(), "-o", pack},
      {"inspect", pack},
      {"seal", (dir_ / "600M.bin").string(), "-o", sealed},
      {"unseal", sealed, "-o", opened},
  };
  std::string shown;
  for (const auto& step : steps) {
    std::vector<std::string> argv = {"prlimit", "--as=536870912", QM_CLI_PATH};
    argv.insert(argv.end(), step.begin(), step.end());
    const Outcome r = run_program(argv, dir_, with_password);
    ASSERT_EQ(r.code, 0) << step[0] << ": " << r.err;
    if (step[0] == "inspect") shown = r.out;
  }
  EXPECT_LT(fs::file_size(pack), 1u << 20);  // a gigabyte of zeros, compressed
  EXPECT_NE(shown.find("\"uncompressed_len\": 1073741829"), std::string::npos) << shown;
  EXPECT_EQ(fs::file_size(sealed), (600ull << 20) + 68);
  EXPECT_EQ(run_program({"cmp", (dir_ / "600M.bin").string(), opened}, dir_).code, 0);
}

TEST_F(Inputs, FramesRefusesWhatNoReceiverWouldRebuild) {
  // A file in a compressed format is stored as it is: 300 MiB of it make a pack above the
  // 256 MiB a receiver rebuilds.
  sparse(dir_ / "video.mp4", 300ull << 20);
  const Outcome r = run(
      {"frames", (dir_ / "video.mp4").string(), "-o", (dir_ / "out").string(), "--frames", "1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.starts_with("quillmere-cli: payload exceeds cap (3145")) << r.err;
  EXPECT_TRUE(r.err.ends_with(" > 268435456 bytes)\n")) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "out"));
}

TEST_F(Inputs, PicturesAreJudgedByTheirHeaderAndFailInOneLine) {
  ASSERT_EQ(VIPS_INIT("inputs_cli_test"), 0);
  std::ofstream(dir_ / "huge.png", std::ios::binary) << png_declaring(30000, 30000);
  // Noise, so that half the file is half the picture: libpng warns about every missing row.
  VipsImage* made = nullptr;
  ASSERT_EQ(vips_gaussnoise(&made, 640, 480, nullptr), 0) << quillmere::cli::vips_failure();
  const quillmere::cli::VipsImageRef noise(made);
  ASSERT_EQ(vips_cast(noise.get(), &made, VIPS_FORMAT_UCHAR, nullptr), 0);
  const quillmere::cli::VipsImageRef bytes(made);
  ASSERT_EQ(vips_pngsave(bytes.get(), (dir_ / "whole.png").c_str(), nullptr), 0);
  const std::string whole = slurp(dir_ / "whole.png");
  std::ofstream(dir_ / "cut.png", std::ios::binary) << whole.substr(0, whole.size() / 2);

  const Outcome huge = run({"read", (dir_ / "huge.png").string()});
  EXPECT_EQ(huge.code, 1);
  EXPECT_EQ(huge.err, "quillmere-cli: io: " + (dir_ / "huge.png").string() +
                          ": the picture is too large (30000 x 30000 pixels; at most 134217728)\n");

  const Outcome cut = run({"read", (dir_ / "cut.png").string()});
  EXPECT_EQ(cut.code, 1);
  EXPECT_TRUE(cut.err.starts_with("quillmere-cli: io: " + (dir_ / "cut.png").string() + ": "))
      << cut.err;
  EXPECT_EQ(std::count(cut.err.begin(), cut.err.end(), '\n'), 1) << cut.err;

  std::ofstream(dir_ / "empty-header.png", std::ios::binary) << png_declaring(0, 0);
  const Outcome empty = run({"read", (dir_ / "empty-header.png").string()});
  EXPECT_EQ(empty.code, 1);
  EXPECT_EQ(std::count(empty.err.begin(), empty.err.end(), '\n'), 1) << empty.err;
  EXPECT_FALSE(empty.err.ends_with(": \n")) << empty.err;
  EXPECT_GT(empty.err.size(),
            ("quillmere-cli: io: " + (dir_ / "empty-header.png").string() + ": x\n").size())
      << empty.err;
}

// Only PNG and JPEG pictures are decoded, told by their bytes and not their names, and a picture
// that carries far more metadata than any picture of codes is refused before the image library
// would hold it all in memory.
TEST_F(Inputs, PicturesAreOnlyPngOrJpegByContentWithBoundedMetadata) {
  // A 64 x 64 PNG with a 40 MiB text chunk after its header, written a piece at a time: the
  // program's peak memory counts this process's too, which must stay small.
  {
    const std::string png = png_declaring(64, 64);
    std::ofstream out(dir_ / "talkative.png", std::ios::binary);
    out << png.substr(0, 33) << be32(40 << 20) << "tEXt";
    std::uint32_t crc = crc32("tEXt");
    std::string piece = "Comment" + std::string(1, '\0') + std::string((1 << 20) - 8, 'a');
    for (int i = 0; i < 40; ++i) {
      out << piece;
      crc = crc32_continued(crc, piece);
      piece.assign(1 << 20, 'a');
    }
    out << be32(crc) << png.substr(33);
  }
  spit(dir_ / "drawing.png",
       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\">"
       "<rect width=\"64\" height=\"64\" fill=\"white\"/></svg>");
  spit(dir_ / "grey.jpg", "P5\n64 64\n255\n" + std::string(64 * 64, '\xFF'));
  struct Case {
    const char* name;
    std::string reason;
  } cases[] = {
      {"talkative.png", "metadata of more than 16777216 bytes, which no picture of codes needs"},
      {"drawing.png", "not a PNG or JPEG picture"},
      {"grey.jpg", "not a PNG or JPEG picture"},
  };
  for (const auto& c : cases) {
    const fs::path path = dir_ / c.name;
    Process reader = start_cli({"read", "-o", (dir_ / "out").string(), path.string()}, dir_, "r");
    EXPECT_EQ(reader.wait(), 1) << c.name;
    EXPECT_EQ(slurp(reader.err), "quillmere-cli: io: " + path.string() + ": " + c.reason + "\n");
    if (!sanitized()) {
      EXPECT_LT(reader.max_rss_kib, 100 * 1024) << c.name;
    }
  }
}
