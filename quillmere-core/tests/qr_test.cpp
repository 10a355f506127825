#include "quillmere/qr.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <qrcodegen.hpp>
#include <sstream>

#include "quillmere/light.hpp"
#include "shell.hpp"

using namespace quillmere;
using quillmere::testsupport::run_command;

namespace {

// Reads a code back with zbarimg, an independent decoder, from a grey PGM of the raster.
std::string zbar_read(const RgbaImage& img, const std::string& name) {
  auto path = std::filesystem::temp_directory_path() / (name + ".pgm");
  {
    std::ofstream f(path, std::ios::binary);
    f << "P5\n" << img.width << " " << img.height << "\n255\n";
    for (std::size_t i = 0; i < std::size_t{img.width} * img.height; ++i)
      f.put(static_cast<char>(img.pixels[i * 4]));
  }
  std::string out = run_command("zbarimg --quiet --raw -Sbinary '" + path.string() + "'").out;
  std::filesystem::remove(path);
  return out;
}

}  // namespace

TEST(QrCapacity, MatchesReferenceTable) {
  std::ifstream f(std::string(QM_DATA_DIR) + "/qr-byte-capacity.csv");
  ASSERT_TRUE(f) << "reference table missing";
  std::string line;
  std::getline(f, line);  // header
  int rows = 0;
  while (std::getline(f, line)) {
    if (line.empty()) continue;
    std::istringstream in(line);
    std::string cell;
    std::getline(in, cell, ',');
    int version = std::stoi(cell);
    for (int e = 0; e < 4; ++e) {
      std::getline(in, cell, ',');
      auto cap = qr_byte_capacity(static_cast<std::uint8_t>(version), static_cast<QrEcc>(e));
      ASSERT_TRUE(cap.has_value());
      EXPECT_EQ(*cap, std::stoi(cell)) << "v" << version << " " << qr_ecc_text(QrEcc(e));
    }
    ++rows;
  }
  EXPECT_EQ(rows, 40);
  for (std::uint8_t v : {0, 41, 255}) {
    auto cap = qr_byte_capacity(v, QrEcc::L);
    ASSERT_FALSE(cap);
    EXPECT_EQ(cap.error().display(), "qr: version out of range");
  }
}

TEST(QrEncode, FillsExactlyToCapacityAndRefusesOneByteMore) {
  struct Case {
    std::uint8_t version;
    QrEcc ecc;
    std::size_t capacity;
  } cases[] = {{10, QrEcc::L, 271}, {1, QrEcc::H, 7}, {20, QrEcc::L, 858}, {40, QrEcc::M, 2331}};
  for (const auto& c : cases) {
    Bytes data(c.capacity);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
    auto m = encode_qr_matrix(data, c.version, c.ecc);
    ASSERT_TRUE(m) << m.error().display();
    EXPECT_EQ(m->version, c.version);
    EXPECT_EQ(m->ecc, c.ecc);
    EXPECT_EQ(m->width, 4u * c.version + 17);
    EXPECT_EQ(m->modules.size(), std::size_t{m->width} * m->width);

    data.push_back(0);
    auto over = encode_qr_matrix(data, c.version, c.ecc);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().display(),
              fmt::format("qr: payload {} exceeds v{}-{} capacity {}", c.capacity + 1, c.version,
                          qr_ecc_text(c.ecc), c.capacity));
  }
  // A short payload still gets the requested version, never a smaller one.
  auto small = encode_qr_matrix(as_bytes("hi"), 25, QrEcc::L);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width, 117u);
  EXPECT_EQ(encode_qr_matrix(as_bytes("hi"), 41, QrEcc::L).error().display(),
            "qr: version out of range");
}

TEST(QrEncode, IndependentReaderGetsTheBytesBack) {
  // Binary bytes including NUL and high values, at a full version-10 L code.
  Bytes data(271);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(255 - i);
  auto m = encode_qr_matrix(data, 10, QrEcc::L);
  ASSERT_TRUE(m);
  std::string got = zbar_read(raster_qr_matrix(*m, 3), "qm-qr-test");
  ASSERT_FALSE(got.empty()) << "zbarimg read nothing";
  if (got.back() == '\n') got.pop_back();
  EXPECT_EQ(Bytes(got.begin(), got.end()), data);
}

TEST(QrRaster, SizesAndPlacement) {
  auto m = encode_qr_matrix(as_bytes("x"), 10, QrEcc::L);
  ASSERT_TRUE(m);
  RgbaImage one = raster_qr_matrix(*m, 4);
  EXPECT_EQ(one.width, 260u);
  EXPECT_EQ(one.height, 260u);
  auto px = [](const RgbaImage& img, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = &img.pixels[(std::size_t{y} * img.width + x) * 4];
    return std::array<std::uint8_t, 4>{p[0], p[1], p[2], p[3]};
  };
  const std::array<std::uint8_t, 4> black{0, 0, 0, 255}, white{255, 255, 255, 255};
  // The finder's corner module is dark and starts after the 4-module margin.
  EXPECT_EQ(px(one, 16, 16), black);
  EXPECT_EQ(px(one, 19, 19), black);
  EXPECT_EQ(px(one, 15, 16), white);
  EXPECT_EQ(px(one, 16, 15), white);
  // Every pixel matches its module.
  for (std::uint32_t y = 0; y < one.height; ++y)
    for (std::uint32_t x = 0; x < one.width; ++x) {
      std::int64_t mx = x / 4 - 4, my = y / 4 - 4;
      bool dark = mx >= 0 && my >= 0 && mx < 57 && my < 57 && m->dark(mx, my);
      ASSERT_EQ(px(one, x, y), dark ? black : white) << x << "," << y;
    }

  // A 2 x 1 frame: the second code is one 65-module cell to the right.
  auto m2 = encode_qr_matrix(as_bytes("y"), 10, QrEcc::L);
  UniqueFrame frame{{*m, *m2}, 2, 1};
  RgbaImage two = raster_unique_frame(frame, 4);
  EXPECT_EQ(two.width, 520u);
  EXPECT_EQ(two.height, 260u);
  for (std::uint32_t y = 0; y < 57; ++y)
    for (std::uint32_t x = 0; x < 57; ++x)
      ASSERT_EQ(px(two, 4 * (65 + x + 4) + 1, 4 * (y + 4) + 2), m2->dark(x, y) ? black : white);

  // Module size below 1 counts as 1; an empty frame is a blank 9-module cell per slot.
  EXPECT_EQ(raster_qr_matrix(*m, 0).width, 65u);
  RgbaImage blank = raster_unique_frame(UniqueFrame{{}, 2, 1}, 2);
  EXPECT_EQ(blank.width, 36u);
  EXPECT_EQ(blank.height, 18u);
  EXPECT_TRUE(
      std::all_of(blank.pixels.begin(), blank.pixels.end(), [](auto v) { return v == 255; }));
}

TEST(QrRaster, CodesBeyondTheImageAreClipped) {
  // A frame declaring a smaller grid than it holds: extra codes fall outside and are dropped,
  // and a smaller first code makes later larger ones overhang their cell without overrunning.
  auto small = encode_qr_matrix(as_bytes("a"), 1, QrEcc::L);
  auto big = encode_qr_matrix(as_bytes("b"), 5, QrEcc::L);
  UniqueFrame frame{{*small, *big, *big}, 2, 1};
  RgbaImage img = raster_unique_frame(frame, 3);
  EXPECT_EQ(img.width, 3u * 29 * 2);
  EXPECT_EQ(img.height, 3u * 29);
  EXPECT_EQ(img.pixels.size(), std::size_t{img.width} * img.height * 4);
  // An absurd size gives an empty image instead of an allocation failure.
  RgbaImage huge = raster_unique_frame(UniqueFrame{{*big}, 255, 255}, 1000);
  EXPECT_EQ(huge.width, 0u);
  EXPECT_TRUE(huge.pixels.empty());
}

TEST(QrEncode, MaskChoiceEqualsTheLibrarysOwn) {
  // The library picking its own mask is the reference; every version, level and a spread of
  // payloads must give the very same symbol.
  std::uint32_t x = 12345;
  for (int version = 1; version <= 40; version += (version < 12 ? 1 : 3)) {
    for (int e = 0; e < 4; ++e) {
      const QrEcc ecc = static_cast<QrEcc>(e);
      const std::size_t cap = *qr_byte_capacity(static_cast<std::uint8_t>(version), ecc);
      for (std::size_t len : {std::size_t{0}, cap / 3, cap}) {
        Bytes data(len);
        for (auto& b : data) x = x * 1103515245u + 12345u, b = static_cast<std::uint8_t>(x >> 16);
        auto ours = encode_qr_matrix(data, static_cast<std::uint8_t>(version), ecc);
        ASSERT_TRUE(ours);
        static constexpr qrcodegen::QrCode::Ecc kLevels[] = {
            qrcodegen::QrCode::Ecc::LOW, qrcodegen::QrCode::Ecc::MEDIUM,
            qrcodegen::QrCode::Ecc::QUARTILE, qrcodegen::QrCode::Ecc::HIGH};
        auto ref = qrcodegen::QrCode::encodeSegments({qrcodegen::QrSegment::makeBytes(data)},
                                                     kLevels[e], version, version, -1, false);
        ASSERT_EQ(static_cast<std::uint32_t>(ref.getSize()), ours->width);
        for (int y = 0; y < ref.getSize(); ++y)
          for (int xx = 0; xx < ref.getSize(); ++xx)
            ASSERT_EQ(ours->dark(xx, y), ref.getModule(xx, y))
                << "v" << version << "-" << qr_ecc_text(ecc) << " len " << len << " mask "
                << ref.getMask() << " at " << xx << "," << y;
      }
    }
  }
}
