// Judging a picture before it is decoded: PNG and JPEG told by their first bytes, and their
// metadata bounded wherever it sits, without any image library.

#include "quillmere/picture_check.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

using namespace quillmere;

namespace {

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// A chunk as the walk sees it (the CRC is not its business).
std::string chunk(const std::string& type, const std::string& data) {
  return be32(static_cast<std::uint32_t>(data.size())) + type + data + "CRC!";
}

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", std::string(13, '\1'));
const std::string kIdat = chunk("IDAT", std::string(3000, '\xFF'));
const std::string kIend = chunk("IEND", "");

// A JPEG segment of `length` bytes after its marker (the length field included).
std::string segment(char marker, std::size_t length) {
  return std::string{'\xFF', marker, static_cast<char>(length >> 8), static_cast<char>(length)} +
         std::string(length - 2, 'x');
}

// A scan whose data holds what is not a marker: stuffed bytes, a restart, fill bytes.
const std::string kScan = segment('\xDA', 12) +
                          "ab\xFF\x00"
                          "cd\xFF\xD3"
                          "ef\xFF\xFF\x00";
const std::string kSoi = "\xFF\xD8";
const std::string kEoi = "\xFF\xD9";

std::string repeat(const std::string& piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

std::string judged(const std::string& bytes) {
  auto r =
      judge_picture([&](std::uint64_t at, std::span<std::uint8_t> into) -> Result<std::size_t> {
        if (at >= bytes.size()) return std::size_t{0};
        const std::size_t n = std::min<std::uint64_t>(into.size(), bytes.size() - at);
        std::memcpy(into.data(), bytes.data() + at, n);
        return n;
      });
  if (!r) return r.error().display();
  return *r == PictureFormat::Png ? "png" : "jpeg";
}

}  // namespace

TEST(PictureCheck, FormatByContentAndMetadataBoundedWhereverItIs) {
  const std::string too_much =
      "io: metadata of more than 16777216 bytes, which no picture of codes needs";
  const std::string jpeg_app = segment('\xE1', 65535);  // the largest a segment can be
  struct Case {
    const char* what;
    std::string bytes;
    std::string outcome;
  } cases[] = {
      {"a plain PNG", kPng + kIdat + kIend, "png"},
      {"a PNG cut short in a chunk", kPng + kIdat.substr(0, 100), "png"},
      {"a PNG with a little text", kPng + chunk("tEXt", "Comment\0hi") + kIdat + kIend, "png"},
      // Declared, not present: the walk refuses on the length alone.
      {"one text chunk of 400 MB", kPng + be32(400'000'000) + "tEXt", too_much},
      {"a large profile after the image data",
       kPng + kIdat + be32(17u << 20) + "iCCP" + std::string(64, 'p'), too_much},
      {"a flood of tiny text chunks", kPng + repeat(chunk("tEXt", "a"), 70'000) + kIdat, too_much},
      {"a large image data chunk", kPng + be32(1u << 30) + "IDAT", "png"},
      {"a JPEG through its scan", kSoi + segment('\xE0', 16) + segment('\xDB', 67) + kScan + kEoi,
       "jpeg"},
      {"EXIF segments up to the bound", kSoi + repeat(jpeg_app, 250) + kScan + kEoi, "jpeg"},
      {"more of them after a scan",
       kSoi + repeat(jpeg_app, 200) + kScan + repeat(jpeg_app, 60) + kScan + kEoi, too_much},
      {"comments past the bound", kSoi + repeat(segment('\xFE', 65535), 260), too_much},
      {"a JPEG cut short", kSoi + "\xFF", "jpeg"},
      {"nothing after EOI is read", kSoi + kScan + kEoi + repeat(jpeg_app, 300), "jpeg"},
      {"a drawing named .png", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>",
       "io: not a PNG or JPEG picture"},
      {"a portable greymap", "P5\n64 64\n255\n" + std::string(4096, '\xFF'),
       "io: not a PNG or JPEG picture"},
      {"a GIF", "GIF89a", "io: not a PNG or JPEG picture"},
      {"a PNG signature alone, cut", std::string("\x89PNG\r\n", 6),
       "io: not a PNG or JPEG picture"},
      {"nothing", "", "io: not a PNG or JPEG picture"},
  };
  for (const auto& c : cases) EXPECT_EQ(judged(c.bytes), c.outcome) << c.what;
}

TEST(PictureCheck, FilesAreReadFromDisk) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("picture-check-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string png = kPng + kIdat + kIend;
  { std::ofstream(dir / "a.jpg", std::ios::binary).write(png.data(), png.size()); }
  auto format = judge_picture_file(dir / "a.jpg");
  ASSERT_TRUE(format) << format.error().display();
  EXPECT_EQ(*format, PictureFormat::Png);  // the name says JPEG; the bytes say PNG
  EXPECT_EQ(judge_picture_file(dir / "missing.png").error().display(),
            "io: No such file or directory");
  std::filesystem::remove_all(dir);
}
