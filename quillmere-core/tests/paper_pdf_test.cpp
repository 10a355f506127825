// The whole page from payload to file and back: the fountain batch printed as codes, rendered
// by poppler, each code read by ZBar and the payload rebuilt by the fountain decoder.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "pack_fixtures.hpp"
#include "quillmere/crc32c.hpp"
#include "quillmere/hash.hpp"
#include "quillmere/light.hpp"
#include "quillmere/pack.hpp"
#include "quillmere/paper.hpp"
#include "quillmere/paper_layout.hpp"
#include "quillmere/seal.hpp"
#include "shell.hpp"

namespace fs = std::filesystem;
using namespace quillmere;

namespace {

using quillmere::testing::TempDir;
using quillmere::testing::write_file;
using testsupport::CommandRun;
using testsupport::run_command;

// Gives reproducible bytes, the low byte of each 64-bit draw. The test seeds it with the payload
// length, so each case always prints the same payload.
Bytes random_bytes(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

// An 8-bit grayscale image stored row by row, w times h pixels.
struct Gray {
  std::uint32_t w = 0, h = 0;
  std::vector<std::uint8_t> px;
};

// Reads the binary P5 image that pdftoppm writes. Any other magic, a maxval other than 255, or a
// short read gives an empty Gray whose width is 0, which read_page's width check catches.
Gray read_pgm(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string magic;
  unsigned maxval = 0;
  Gray g;
  in >> magic >> g.w >> g.h >> maxval;
  // Consumes the single whitespace byte between the header and the pixels. Without it, every pixel
  // would be read one byte off.
  in.get();
  g.px.resize(std::size_t{g.w} * g.h);
  in.read(reinterpret_cast<char*>(g.px.data()), static_cast<std::streamsize>(g.px.size()));
  if (magic != "P5" || maxval != 255 || !in) return {};
  return g;
}

// A square of the page, `side` pixels from (x, y), with a white border of 16 pixels.
void write_cell(const Gray& page, const fs::path& p, int x, int y, int side) {
  // The output square is side + 32 pixels across, prefilled with white. Both the border and any
  // part of the cell that falls off the page stay light.
  const int border = 16, out = side + 2 * border;
  std::string data(static_cast<std::size_t>(out) * out, '\xff');
  for (int r = 0; r < side; ++r)
    for (int c = 0; c < side; ++c) {
      const int sx = x + c, sy = y + r;
      // Cells whose rounded position runs past the page edge are clipped, not read out of bounds.
      if (sx >= 0 && sy >= 0 && sx < static_cast<int>(page.w) && sy < static_cast<int>(page.h))
        data[static_cast<std::size_t>(r + border) * out + c + border] =
            static_cast<char>(page.px[static_cast<std::size_t>(sy) * page.w + sx]);
    }
  std::ofstream(p, std::ios::binary) << fmt::format("P5\n{} {}\n255\n", out, out) << data;
}

// Renders the page at 150 dpi and reads each code of the grid on its own with zbarimg (one code
// per image in binary mode). An unreadable code is an empty entry.
std::vector<Bytes> read_page(const fs::path& pdf, std::uint32_t codes, bool letter,
                             std::size_t detail_lines, bool sealed, const fs::path& dir) {
  // With -singlefile and -gray, pdftoppm writes a single file named stem plus ".pgm".
  const fs::path stem = dir / "page";
  EXPECT_EQ(run_command(fmt::format("pdftoppm -r 150 -gray -singlefile '{}' '{}'", pdf.string(),
                                    stem.string()))
                .code,
            0);
  const Gray page = read_pgm(stem.string() + ".pgm");
  EXPECT_GT(page.w, 0u);
  // The grid top repeats the page's own layout arithmetic: the heading offsets, 13 points for each
  // detail line plus the counts line, 15 more when sealed, then 10. For example, two detail lines
  // on a sealed page give height - 39.68504 - 32 - 39 - 15 - 10.
  const double height = paper::page_size(letter).height;
  const double top = height - 39.68504 - 32 - 13.0 * static_cast<double>(detail_lines + 1) -
                     (sealed ? 15 : 0) - 10;
  const paper::Grid grid = paper::grid_for(codes, top);
  // Converts PDF points, at 72 per inch, to pixels at 150 dpi. For example, a 100-point side
  // becomes 208 pixels after truncation.
  const double k = 150.0 / 72.0;
  std::vector<Bytes> out;
  for (std::uint32_t i = 0; i < codes; ++i) {
    const paper::Point cell = paper::cell_origin(grid, paper::left_edge(letter), i);
    const fs::path file = dir / fmt::format("cell{}.pgm", i);
    // cell.y is the cell's bottom edge in PDF coordinates, which rise from the page bottom. Image
    // rows count down from the top, so the top row of the cell is height - cell.y - side.
    write_cell(page, file, static_cast<int>(cell.x * k),
               static_cast<int>((height - cell.y - grid.side) * k),
               static_cast<int>(grid.side * k));
    // --raw with -Sbinary prints the code's bytes unaltered. A nonzero exit, such as when no code
    // is found, becomes an empty entry.
    const CommandRun zbar =
        run_command(fmt::format("zbarimg --raw -q -Sbinary '{}'", file.string()));
    out.push_back(zbar.code == 0 ? Bytes(zbar.out.begin(), zbar.out.end()) : Bytes{});
  }
  return out;
}

// Feeds the codes, in page order, to a fresh decoder; the rebuilt payload or nothing.
std::optional<Bytes> rebuild(const std::vector<Bytes>& codes,
                             const std::set<std::size_t>& lost = {}) {
  // A new decoder for each call, so every combination of lost codes is decoded independently.
  FountainDecoder decoder;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (lost.contains(i)) continue;
    auto outcome = decoder.push(codes[i]);
    // An error from push ends the attempt. Done returns as soon as it appears, so later codes go
    // unused, and running out of codes before Done gives nullopt.
    if (!outcome) return std::nullopt;
    if (auto* done = std::get_if<FountainDecoder::Done>(&*outcome)) return done->payload;
  }
  return std::nullopt;
}

// Sets the title, one detail line, a printed date and the letter flag. read_page's detail-line
// count of 1 for plain pages depends on this single line.
PaperOptions options(bool letter) {
  return {"report.pdf", {"report.pdf, 1.5 KB"}, "2026-12-12", letter};
}

}  // namespace

// Nine codes' worth of payload, 9072 bytes, is the largest accepted. One byte more is refused with
// the cap in the message, and an empty payload is refused before any layout.
TEST(PaperPdf, RefusesEmptyAndOversizedPayloads) {
  auto empty = paper_pdf({}, options(false));
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().display(), "invalid pack: nothing to print");
  const Bytes big(9073, 1);
  auto too_big = paper_pdf(big, options(false));
  ASSERT_FALSE(too_big.has_value());
  EXPECT_EQ(too_big.error().display(), "payload exceeds cap (9073 > 9072 bytes)");
  EXPECT_TRUE(paper_pdf(Bytes(9072, 1), options(false)).has_value());
}

// Every code of every kind of page is read back from a 150 dpi rendering; the header is first
// and again mid-page; the payload is rebuilt exactly, also without any two codes except both
// header copies.
TEST(PaperPdf, RenderedPageReadsBackWithAnyTwoCodesLost) {
  TempDir dir;
  struct Case {
    std::size_t len;
    bool letter;
    bool sealed;
    std::uint32_t codes, spare, second_header;
  };
  // Each case gives the expected code count, spare count, and index of the second header. The
  // index follows packet_list's rule: 5 codes leave 3 data packets, so n = 4 and the header goes
  // in at 4 / 2 + 1 = 3. 20 codes give n = 19 and index 10.
  const Case cases[] = {
      {1, false, false, 5, 2, 3},    {300, true, false, 6, 2, 3},     {600, false, false, 6, 2, 3},
      {5000, true, false, 12, 2, 6}, {9072, false, false, 20, 4, 10}, {9072, true, true, 20, 4, 10},
  };
  for (const Case& c : cases) {
    const std::string what = fmt::format("len {} letter {} sealed {}", c.len, c.letter, c.sealed);
    Bytes payload = random_bytes(c.len, c.len);
    // Overwriting the first four bytes with the seal marker makes the page treat the payload as
    // protected. 9072 bytes is long enough for this to apply.
    if (c.sealed) std::copy_n("QMSL", 4, payload.begin());
    auto sheet = paper_pdf(payload, options(c.letter));
    ASSERT_TRUE(sheet.has_value()) << what << sheet.error().display();
    EXPECT_EQ(sheet->codes, c.codes) << what;
    EXPECT_EQ(sheet->spare, c.spare) << what;
    // paper_code_count must predict the sheet's count without building the page.
    EXPECT_EQ(sheet->codes, paper_code_count(c.len)) << what;
    // The sheet's hash is the first 16 hex digits of the payload's BLAKE3.
    EXPECT_EQ(sheet->hash, blake3_hex(payload).substr(0, 16)) << what;
    EXPECT_EQ(sheet->is_protected, c.sealed) << what;

    const fs::path pdf = dir.path() / "page.pdf";
    write_file(pdf, sheet->pdf);
    EXPECT_EQ(run_command(fmt::format("qpdf --check '{}' >/dev/null", pdf.string())).code, 0)
        << what;
    // A sealed page shows no detail lines, so its grid sits where zero lines put it. The plain
    // page has the single line from options.
    const auto codes = read_page(pdf, c.codes, c.letter, c.sealed ? 0 : 1, c.sealed, dir.path());
    ASSERT_EQ(codes.size(), c.codes);
    std::set<Bytes> distinct;
    for (std::size_t i = 0; i < codes.size(); ++i) {
      ASSERT_FALSE(codes[i].empty()) << what << " code " << i + 1 << " unreadable";
      const bool header = i == 0 || i == c.second_header;
      // Header codes carry 74 bytes. Symbol codes carry 14 bytes plus the plan's symbol size, and
      // byte 5 is 0 for the header and 1 for a symbol packet.
      EXPECT_EQ(codes[i].size(), header ? 74u : 14u + paper::plan_for(c.len)->symbol_size) << what;
      EXPECT_EQ(codes[i][5], header ? 0 : 1) << what << " code " << i;
      distinct.insert(codes[i]);
    }
    EXPECT_EQ(codes[0], codes[c.second_header]) << what;
    // Only the header repeats, so the distinct count is one less than the code count.
    EXPECT_EQ(distinct.size(), c.codes - 1u) << what;  // only the header repeats

    EXPECT_EQ(rebuild(codes), payload) << what;
    // Every pair of codes is dropped in turn. Five codes give ten pairs, of which nine are tested.
    // The skipped pair removes both header copies.
    for (std::size_t a = 0; a < codes.size(); ++a)
      for (std::size_t b = a + 1; b < codes.size(); ++b) {
        if (a == 0 && b == c.second_header) continue;  // no header left: nothing to go on
        EXPECT_EQ(rebuild(codes, {a, b}), payload)
            << what << " without codes " << a + 1 << " and " << b + 1;
      }
  }
}

TEST(PaperPdf, SealedPageShowsNoNames) {
  TempDir dir;
  auto pack = pack_bytes(PayloadKind::File, "secret-plans.txt", "secret-plans.txt",
                         to_bytes("the plans"), {});
  ASSERT_TRUE(pack.has_value());
  auto sealed = seal(pack->bytes, "correct horse");
  ASSERT_TRUE(sealed.has_value());
  for (const Bytes* bytes : {&pack->bytes, &*sealed}) {
    // In both rounds the labels come from the unsealed pack, so the sealed page is handed the real
    // name and must still leave it out.
    const PaperLabels labels = paper_labels(pack->bytes, "secret-plans.txt");
    auto sheet = paper_pdf(*bytes, {labels.name, labels.lines, "2026-12-12", false});
    ASSERT_TRUE(sheet.has_value());
    const fs::path pdf = dir.path() / "page.pdf";
    write_file(pdf, sheet->pdf);
    const std::string text = run_command(fmt::format("pdftotext '{}' -", pdf.string())).out;
    const bool is_sealed_page = bytes == &*sealed;
    EXPECT_EQ(sheet->is_protected, is_sealed_page);
    EXPECT_EQ(text.find("secret-plans") == std::string::npos, is_sealed_page) << text;
    EXPECT_EQ(text.find("Protected with a password") != std::string::npos, is_sealed_page) << text;
    EXPECT_EQ(text.find("You need the password to open it.") != std::string::npos, is_sealed_page);
  }
}

// The writer creates the missing folders, new/Downloads. The file name is the fixed prefix plus
// the title plus ".pdf", and a second write to the same name gets " (2)" instead of replacing the
// first.
TEST(WritePaper, NamesFilesUniquelyAndNeverOverwrites) {
  TempDir dir;
  const fs::path folder = dir.path() / "new" / "Downloads";
  auto pack = pack_bytes(PayloadKind::File, "report.pdf", "report.pdf", Bytes(1536, 3), {});
  ASSERT_TRUE(pack.has_value());

  auto first = write_paper(pack->bytes, pack->bytes, "report.pdf", false, folder);
  ASSERT_TRUE(first.has_value()) << first.error().display();
  EXPECT_EQ(*first, folder / "Quillmere paper - report.pdf.pdf");
  auto second = write_paper(pack->bytes, pack->bytes, "report.pdf", true, folder);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, folder / "Quillmere paper - report.pdf (2).pdf");
  const std::string text = run_command(fmt::format("pdftotext '{}' -", first->string())).out;
  EXPECT_NE(text.find("report.pdf, 1.5 KB"), std::string::npos) << text;
  // The second page was asked for in letter size, which pdfinfo reports.
  EXPECT_NE(run_command(fmt::format("pdfinfo '{}'", second->string())).out.find("(letter)"),
            std::string::npos);

  // A link where the name would go is passed over, not written through.
  fs::create_symlink(dir.path() / "elsewhere.pdf", folder / "Quillmere paper - a_b.pdf");
  // The title "a/b" becomes "a_b" in the file name. A link already holding that name counts as
  // taken, so the page gets " (2)" and nothing is created at the link's target.
  auto linked = write_paper(pack->bytes, pack->bytes, "a/b", false, folder);
  ASSERT_TRUE(linked.has_value());
  EXPECT_EQ(*linked, folder / "Quillmere paper - a_b (2).pdf");
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere.pdf"));

  const Bytes sealed = [&] {
    Bytes s = to_bytes("QMSL");
    s.resize(200, 9);
    return s;
  }();
  // Sealed bytes are named "protected", whatever title is passed, so the title never reaches the
  // file name.
  auto protected_page = write_paper(sealed, pack->bytes, "report.pdf", false, folder);
  ASSERT_TRUE(protected_page.has_value());
  EXPECT_EQ(*protected_page, folder / "Quillmere paper - protected.pdf");

  // An oversized payload fails with PayloadTooLarge and the same cap message as paper_pdf.
  auto too_big = write_paper(Bytes(9073, 1), pack->bytes, "x", false, folder);
  ASSERT_FALSE(too_big.has_value());
  EXPECT_TRUE(too_big.error().is<err::PayloadTooLarge>());
  EXPECT_EQ(too_big.error().display(), "payload exceeds cap (9073 > 9072 bytes)");

  // A folder that cannot be created is reported as such.
  write_file(dir.path() / "file", to_bytes("x"));
  // A regular file stands where a folder must be created, so creating the folder fails and the
  // error is an Io error.
  auto bad = write_paper(pack->bytes, pack->bytes, "x", false, dir.path() / "file" / "sub");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().is<err::Io>()) << bad.error().display();
  EXPECT_TRUE(bad.error().display().starts_with("io: ")) << bad.error().display();
}
