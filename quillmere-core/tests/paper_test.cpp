/*
 * Tests the parts that build a paper page, each on its own. It covers the plan that picks a code
 * version and source and spare counts from the payload length, and the packet order that repeats
 * the header. It also covers page geometry, clipping and WinAnsi escaping of text, and the content
 * stream, drawn byte for byte. It checks the PDF objects with their cross-reference offsets, and
 * the labels taken from a pack. Sheets come from fake_paper_packets through sheet_from_packets,
 * and expected strings are rebuilt from the same offsets the layout uses. The file tests shell out
 * to qpdf, pdfinfo and pdftotext to confirm that real tools accept the output.
 */
#include "quillmere/paper.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "pack_fixtures.hpp"
#include "paper_fixtures.hpp"
#include "quillmere/hash.hpp"
#include "quillmere/pack.hpp"
#include "quillmere/paper_layout.hpp"
#include "quillmere/text.hpp"
#include "shell.hpp"

namespace fs = std::filesystem;
using namespace quillmere;
using namespace quillmere::paper;
using quillmere::testing::TempDir;
using quillmere::testing::write_file;
using testsupport::CommandRun;
using testsupport::fake_paper_packets;
using testsupport::fake_sealed;
using testsupport::run_command;

namespace {

// Allows up to 40 times the compressed size plus 1024 bytes. If the output is larger, or the data
// is not valid zlib, uncompress fails and the result is empty, which fails the comparison instead
// of silently truncating.
std::string inflate_all(ByteView z) {
  std::string out(z.size() * 40 + 1024, '\0');
  uLongf len = out.size();
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &len, z.data(), z.size()) != Z_OK) return {};
  out.resize(len);
  return out;
}

// Views the bytes as a string, for find and substr on PDF text.
std::string chars(const Bytes& b) {
  return std::string(as_chars(b));
}

// The page for a payload of `len` bytes made from stand-in packets.
PaperSheet fake_sheet(std::uint64_t len, const PaperOptions& options, bool sealed = false) {
  const auto fake = fake_paper_packets(len);
  const Bytes payload = sealed ? fake_sealed(len) : Bytes(len, 0x42);
  auto sheet =
      sheet_from_packets(payload, fake.packets, fake.plan.version, fake.plan.spare, options);
  EXPECT_TRUE(sheet.has_value()) << sheet.error().display();
  return std::move(*sheet);
}

// Four detail lines, one more than a page shows, so the cut to three can be seen.
PaperOptions sample_options(bool letter = false) {
  return PaperOptions{"report.pdf",
                      {"report.pdf, 1.5 KB", "second line", "third line", "fourth"},
                      "2026-12-12",
                      letter};
}

// Splits on newlines. A trailing newline adds no empty last line, but an empty line in the middle
// is kept.
std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t end = s.find('\n', start);
    if (end == std::string::npos) end = s.size();
    out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

// In every row, codes equal source plus spare plus two, the two header copies. Source is the
// length divided by the symbol size, rounded up. For example, 5832 / 648 gives 9 source, plus 3
// spare and 2 headers for 14 codes. Each version switch sits between two rows, such as 384 and
// 385. Lengths of 0 and 9073 have no plan and count 0 codes.
TEST(PaperPlan, VersionAndCodeCounts) {
  struct Case {
    std::uint64_t len;
    std::uint32_t codes;
    int version, source, spare;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0},       {1, 5, 10, 1, 2},   {384, 6, 10, 2, 2},  {385, 6, 14, 2, 2},
      {688, 6, 14, 2, 2},    {689, 6, 20, 2, 2}, {2592, 8, 20, 4, 2}, {5832, 14, 20, 9, 3},
      {9072, 20, 20, 14, 4}, {9073, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(paper_code_count(c.len), c.codes) << c.len;
    const auto plan = plan_for(c.len);
    ASSERT_EQ(plan.has_value(), c.codes != 0) << c.len;
    if (!plan) continue;
    EXPECT_EQ(plan->version, c.version) << c.len;
    EXPECT_EQ(plan->source, static_cast<std::uint32_t>(c.source)) << c.len;
    EXPECT_EQ(plan->spare, static_cast<std::uint32_t>(c.spare)) << c.len;
    // Symbol size depends only on the version: 192 for 10, 344 for 14 and 648 for 20.
    EXPECT_EQ(plan->symbol_size, c.version == 10 ? 192 : c.version == 14 ? 344 : 648);
    // The header packet and a full symbol packet fit one code of the plan.
    EXPECT_LE(plan->symbol_size + 14u, *qr_byte_capacity(plan->version, QrEcc::M));
  }
  const LightProfile p = profile_for(14);
  EXPECT_EQ(p.qr_version, 14);
  EXPECT_EQ(p.ecc, QrEcc::M);
  EXPECT_EQ(p.grid_w, 3);
  EXPECT_EQ(p.grid_h, 2);
  EXPECT_EQ(p.unique_fps, 1);
}

// The third argument is how many data packets to take. With a count of 0, n = 1 and the second
// header goes in at min(1, 1) = 1, giving "HH". With a count of 1, n = 2 and min(2, 2) = 2 puts it
// last, giving "HaH".
TEST(PaperPacketList, HeaderFirstAndAgainMidPage) {
  const Bytes header = to_bytes("H");
  std::vector<Bytes> packets;
  for (char c = 'a'; c <= 'z'; ++c) packets.push_back(to_bytes(std::string(1, c)));
  auto join = [](const std::vector<Bytes>& list) {
    std::string s;
    for (const Bytes& b : list) s += chars(b);
    return s;
  };
  // n = count + 1 before the second header goes in at min(n / 2 + 1, n).
  EXPECT_EQ(join(*packet_list(header, packets, 3)), "HabHc");  // 5 codes: fourth is the header
  EXPECT_EQ(join(*packet_list(header, packets, 0)), "HH");
  EXPECT_EQ(join(*packet_list(header, packets, 1)), "HaH");
  EXPECT_EQ(join(*packet_list(header, packets, 18)), "HabcdefghiHjklmnopqr");  // 20 codes
  // Extra packets of the batch are left off; too few is an error, not a short page.
  EXPECT_FALSE(packet_list(header, std::span(packets).first(2), 3).has_value());
}

// With 5 codes under a top of 700, three columns by two rows fit and the side is set by the width.
// With 20 codes under 600, the five rows set the side at (600 - 94.01575) / 5. Nine codes stay at
// three columns, and ten move to four.
TEST(PaperGeometry, PageSizesLeftEdgeAndGrid) {
  EXPECT_EQ(fmt::format("{:.2f}", left_edge(true)), "62.22");
  EXPECT_EQ(fmt::format("{:.2f}", left_edge(false)), "53.86");
  EXPECT_DOUBLE_EQ(page_size(true).width, 612);
  EXPECT_DOUBLE_EQ(page_size(true).height, 792);
  EXPECT_DOUBLE_EQ(page_size(false).width, 595.28);
  EXPECT_DOUBLE_EQ(page_size(false).height, 841.89);

  const Grid five = grid_for(5, 700);
  EXPECT_EQ(five.cols, 3u);
  EXPECT_EQ(five.rows, 2u);
  EXPECT_DOUBLE_EQ(five.side, 487.55908 / 3);  // width-bound
  const Grid twenty = grid_for(20, 600);
  EXPECT_EQ(twenty.cols, 4u);
  EXPECT_EQ(twenty.rows, 5u);
  EXPECT_DOUBLE_EQ(twenty.side, (600 - 94.01575) / 5);  // height-bound
  EXPECT_EQ(grid_for(9, 700).cols, 3u);
  EXPECT_EQ(grid_for(10, 700).cols, 4u);

  // Code 5 of 20 (index 4) starts the second row, at the left edge.
  const Point p = cell_origin(twenty, 50, 4);
  EXPECT_DOUBLE_EQ(p.x, 50);
  EXPECT_DOUBLE_EQ(p.y, 600 - 2 * twenty.side);
  const Point q = cell_origin(twenty, 50, 7);
  EXPECT_DOUBLE_EQ(q.x, 50 + 3 * twenty.side);
}

// Limits count UTF-8 scalars, not bytes. An over-long string keeps limit minus 3 scalars and then
// "...". For example, 81 two-byte é become 77 é plus "...", which is 80 scalars, with no character
// split.
TEST(PaperText, ClipCountsCharacters) {
  const std::string t80(80, 'a'), t81(81, 'b');
  EXPECT_EQ(clip(t80, 80), t80);
  EXPECT_EQ(clip(t81, 80), std::string(77, 'b') + "...");
  EXPECT_EQ(clip(std::string(110, 'c'), 110), std::string(110, 'c'));
  EXPECT_EQ(clip(std::string(111, 'c'), 110), std::string(107, 'c') + "...");
  std::string accents;
  for (int i = 0; i < 81; ++i) accents += "\xc3\xa9";
  const std::string clipped = clip(accents, 80);
  EXPECT_EQ(count_scalars(clipped), 80u);
  EXPECT_TRUE(clipped.ends_with("\xc3\xa9..."));
}

// Parentheses and backslashes get PDF string escapes. Scalars from U+00A0 to U+00FF become
// three-digit octal, so é (0xE9) becomes \351. En and em dashes and the right single quote map to
// ASCII. Every other scalar becomes one "?", including tab, newline, DEL, U+0085, a character
// beyond the basic plane and an invalid byte.
TEST(PaperText, EscapesForWinAnsi) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a(b)c\\d", "a\\(b\\)c\\\\d"},
      {"caf\xc3\xa9", "caf\\351"},         // U+00E9
      {"\xc2\xa0\xc3\xbf", "\\240\\377"},  // U+00A0 and U+00FF, the ends of the range
      {"\xe4\xb8\xad!", "?!"},             // a Chinese character
      {"a\xe2\x80\x93"
       "b\xe2\x80\x94"
       "c",
       "a-b-c"},  // en and em dash
      {"it\xe2\x80\x99s", "it's"},
      {"\xe2\x80\x9cq\xe2\x80\x9d", "?q?"},  // other quotes are not in the list
      {"tab\there\n", "tab?here?"},
      {"\x7f\xc2\x85", "??"},
      {"\xf0\x9f\x99\x82", "?"},  // one character outside the basic plane: one "?"
      {"bad\xff", "bad?"},
      {"~ }{", "~ }{"},
  };
  for (const Case& c : cases) EXPECT_EQ(escape(c.in), c.out) << c.in;
}

// Each call appends one BT ... ET line. Font::Regular maps to /F1 and Font::Bold to /F2. The size
// is shown with one decimal and the position with two, so 1.005 prints as 1.00 through binary
// rounding.
TEST(PaperText, TextObjectFormat) {
  std::string s;
  text(s, Font::Bold, 15, 53.86046, 787.20496, "Quillmere (copy)");
  text(s, Font::Regular, 6.5, 1.005, 2, "3/20");
  EXPECT_EQ(s,
            "BT /F2 15.0 Tf 53.86 787.20 Td (Quillmere \\(copy\\)) Tj ET\n"
            "BT /F1 6.5 Tf 1.00 2.00 Td (3/20) Tj ET\n");
}

// Instruction lines are at most 90 bytes and need no escaping, so they can be written as they are.
TEST(PaperText, InstructionsFitTheirLines) {
  for (std::string_view line : kInstructions) {
    EXPECT_LE(line.size(), 90u) << line;
    EXPECT_EQ(escape(line), line) << "plain ASCII without characters to escape";
  }
}

TEST(PaperContent, TextsInOrderAndOneRectanglePerRun) {
  // One 21 x 21 "code" with known runs: row 0 = 1 1 0 1 0 ... (runs of 2 and 1), all other rows
  // light except the last, which is dark from column 18 to the end.
  QrMatrix code;
  code.width = 21;
  code.version = 1;
  code.modules.assign(21 * 21, 0);
  code.modules[0] = code.modules[1] = code.modules[3] = 1;
  for (int c = 18; c < 21; ++c) code.modules[20 * 21 + c] = 1;
  std::vector<QrMatrix> codes{code};

  // In order: title, detail lines, date, letter, sealed, spare.
  PageText page{"a title", {"one", "two"}, "2026-01-02", false, true, 2};
  const std::string s = content_stream(codes, page);
  const auto lines = lines_of(s);
  const double h = 841.89, x0 = 53.86046;
  ASSERT_GE(lines.size(), 12u);
  EXPECT_EQ(lines[0], fmt::format("BT /F2 15.0 Tf {:.2f} {:.2f} Td (Quillmere paper copy) Tj ET",
                                  x0, h - 39.68504 - 15));
  double y = h - 39.68504 - 32;
  EXPECT_EQ(lines[1], fmt::format("BT /F2 11.0 Tf {:.2f} {:.2f} Td (a title) Tj ET", x0, y));
  EXPECT_EQ(lines[2], fmt::format("BT /F1 9.5 Tf {:.2f} {:.2f} Td (one) Tj ET", x0, y - 13));
  EXPECT_EQ(lines[3], fmt::format("BT /F1 9.5 Tf {:.2f} {:.2f} Td (two) Tj ET", x0, y - 26));
  EXPECT_EQ(lines[4],
            fmt::format("BT /F1 9.5 Tf {:.2f} {:.2f} Td (1 codes. Any 2 may be damaged or "
                        "missing.  Printed 2026-01-02) Tj ET",
                        x0, y - 39));
  EXPECT_EQ(lines[5], fmt::format("BT /F2 10.0 Tf {:.2f} {:.2f} Td (Password protected. You need "
                                  "the password to open it.) Tj ET",
                                  x0, y - 54));
  EXPECT_EQ(lines[6], "0 g");

  // The grid starts 64 below the title: 39 for the three lines, 15 for the password line and 10
  // more.
  const double g = y - 64;
  const Grid grid = grid_for(1, g);
  // A 21-module code plus four quiet modules on each side makes 29 modules across the side.
  // Rectangles come out 0.02 wider and 0.04 taller, set 0.02 lower. The dark pair at columns 0 and
  // 1 gives x0 + 4m and width 2m + 0.02, and row 20 sits at side - 25m.
  const double side = grid.side, m = side / 29, cy = g - side;
  EXPECT_EQ(lines[7], fmt::format("{:.2f} {:.2f} {:.2f} {:.2f} re", x0 + 4 * m,
                                  cy + side - 5 * m - 0.02, 2 * m + 0.02, m + 0.04));
  EXPECT_EQ(lines[8], fmt::format("{:.2f} {:.2f} {:.2f} {:.2f} re", x0 + 7 * m,
                                  cy + side - 5 * m - 0.02, m + 0.02, m + 0.04));
  EXPECT_EQ(lines[9], fmt::format("{:.2f} {:.2f} {:.2f} {:.2f} re", x0 + 22 * m,
                                  cy + side - 25 * m - 0.02, 3 * m + 0.02, m + 0.04));
  EXPECT_EQ(lines[10], "f");
  EXPECT_EQ(lines[11],
            fmt::format("BT /F1 6.5 Tf {:.2f} {:.2f} Td (1/1) Tj ET", x0 + 4 * m, cy + 1));

  // Instructions begin 16 points below the bottom of the grid.
  const double b = g - side - 16;
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(lines[12 + i], fmt::format("BT /F1 8.5 Tf {:.2f} {:.2f} Td ({}) Tj ET", x0,
                                         b - 11 * i, kInstructions[i]));
  EXPECT_EQ(lines[16], fmt::format("BT /F1 7.0 Tf {:.2f} 28.35 Td ({}) Tj ET", x0, kFooter));
  EXPECT_EQ(lines.size(), 17u);
}

// The letter page starts at 62.22. An empty title prints "Untitled", and the first detail line is
// cut to 107 x plus "..." at the 110 limit. Only three detail lines are shown. With no date the "
// Printed" part disappears, an unsealed page has no password line, and a code with no dark modules
// draws no rectangle.
TEST(PaperContent, UntitledNoDateThreeDetailLinesAndClipping) {
  QrMatrix code;
  code.width = 21;
  code.modules.assign(21 * 21, 0);
  PageText page{"", {std::string(111, 'x'), "2", "3", "4"}, "", true, false, 2};
  const std::string s = content_stream(std::vector<QrMatrix>{code}, page);
  EXPECT_NE(s.find("Tf 62.22 "), std::string::npos);
  EXPECT_NE(s.find("(Untitled)"), std::string::npos);
  EXPECT_NE(s.find("(" + std::string(107, 'x') + "...)"), std::string::npos);
  EXPECT_NE(s.find("(3)"), std::string::npos);
  EXPECT_EQ(s.find("(4)"), std::string::npos);  // only three detail lines
  EXPECT_NE(s.find("(1 codes. Any 2 may be damaged or missing.)"), std::string::npos);
  EXPECT_EQ(s.find("Printed"), std::string::npos);
  EXPECT_EQ(s.find("Password"), std::string::npos);
  EXPECT_EQ(s.find(" re\n"), std::string::npos);  // an all-light code draws nothing
}

TEST(PaperFile, StructureOffsetsAndStreamByteForByte) {
  for (bool letter : {false, true}) {
    const auto fake = fake_paper_packets(1);
    const PaperSheet sheet =
        *sheet_from_packets(Bytes(1, 7), fake.packets, 10, fake.plan.spare, sample_options(letter));
    const std::string pdf = chars(sheet.pdf);
    // The file starts with a version line and a comment of high bytes, then object 1.
    ASSERT_TRUE(pdf.starts_with("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n"));

    // startxref names the table; each entry's offset is where that object begins.
    const std::size_t startxref = pdf.rfind("startxref\n");
    ASSERT_NE(startxref, std::string::npos);
    const std::size_t xref = std::stoul(pdf.substr(startxref + 10));
    const std::string table = pdf.substr(xref);
    // Eight entries: the free entry 0 and objects 1 to 7. "xref\n0 8\n" is 9 bytes and each entry
    // is 20, so object i's entry starts at 29 + 20 × (i - 1).
    ASSERT_TRUE(table.starts_with("xref\n0 8\n0000000000 65535 f \n"));
    for (int i = 1; i <= 7; ++i) {
      const std::string entry = table.substr(static_cast<std::size_t>(29 + 20 * (i - 1)), 20);
      ASSERT_TRUE(entry.ends_with(" 00000 n \n") &&
                  std::all_of(entry.begin(), entry.begin() + 10, ::isdigit))
          << entry;
      EXPECT_EQ(pdf.substr(std::stoul(entry.substr(0, 10)), fmt::format("{} 0 obj\n", i).size()),
                fmt::format("{} 0 obj\n", i));
    }
    EXPECT_TRUE(table.ends_with(fmt::format(
        "trailer\n<< /Size 8 /Root 1 0 R /Info 7 0 R >>\nstartxref\n{}\n%%EOF\n", xref)));
    EXPECT_NE(pdf.find(letter ? "/MediaBox [0 0 612.00 792.00]" : "/MediaBox [0 0 595.28 841.89]"),
              std::string::npos);
    EXPECT_NE(pdf.find("7 0 obj\n<< /Title (Quillmere paper copy) /Creator (Quillmere) /Producer "
                       "(Quillmere by Korvash) >>\nendobj\nxref\n"),
              std::string::npos);

    // The stream is the zlib form of the content stream, its length as declared.
    const std::size_t object4 = pdf.find("4 0 obj\n<< /Length ");
    ASSERT_NE(object4, std::string::npos);
    // "4 0 obj\n<< /Length " is 19 bytes, so the declared length begins right after it.
    const std::size_t len = std::stoul(pdf.substr(object4 + 19));
    const std::string dict_end = " /Filter /FlateDecode >>\nstream\n";
    const std::size_t start = pdf.find(dict_end, object4) + dict_end.size();
    EXPECT_EQ(pdf.substr(object4, start - object4),
              fmt::format("4 0 obj\n<< /Length {}{}", len, dict_end));
    // The 25 bytes after the declared length must be "\nendstream\nendobj\n5 0 obj", which proves
    // the length is exact.
    EXPECT_EQ(pdf.substr(start + len, 25), "\nendstream\nendobj\n5 0 obj");
    const std::string inflated = inflate_all(ByteView(sheet.pdf).subspan(start, len));
    std::vector<QrMatrix> codes;
    // The sheet encoded these packets at version 10 with M, so re-encoding them gives the same
    // modules for the comparison.
    for (const Bytes& p : fake.packets) codes.push_back(*encode_qr_matrix(p, 10, QrEcc::M));
    PageText page{"report.pdf", sample_options().lines, "2026-12-12", letter, false, 2};
    EXPECT_EQ(inflated, content_stream(codes, page));
    // Level 9 deflate: recompressing gives the same bytes.
    EXPECT_EQ(*zlib_compress(as_bytes(inflated), 9),
              Bytes(sheet.pdf.begin() + start, sheet.pdf.begin() + start + len));
  }
}

TEST(PaperFile, SheetFields) {
  const PaperSheet plain = fake_sheet(9072, sample_options());
  EXPECT_EQ(plain.codes, 20u);
  EXPECT_EQ(plain.spare, 4u);
  EXPECT_FALSE(plain.is_protected);
  EXPECT_EQ(plain.hash, blake3_hex(Bytes(9072, 0x42)).substr(0, 16));
  const PaperSheet sealed = fake_sheet(100, sample_options(), true);
  EXPECT_TRUE(sealed.is_protected);
  EXPECT_EQ(sealed.codes, 5u);
  // 67 bytes with the magic are not sealed bytes.
  Bytes short_magic = to_bytes("QMSL");
  short_magic.resize(67);
  const auto fake = fake_paper_packets(67);
  EXPECT_FALSE(sheet_from_packets(short_magic, fake.packets, 10, 2, {})->is_protected);
}

// qpdf accepts every kind of page, and pdftotext finds its texts; sealed pages show none of the
// caller's names.
TEST(PaperFile, CheckedAndReadByPopplerAndQpdf) {
  TempDir dir;
  for (std::uint64_t len : {std::uint64_t{1}, std::uint64_t{9072}}) {
    for (bool letter : {false, true}) {
      for (bool sealed : {false, true}) {
        const std::string what = fmt::format("len {} letter {} sealed {}", len, letter, sealed);
        PaperOptions options = sample_options(letter);
        options.title = "Caf\xc3\xa9 (notes) \\ \xe4\xb8\xad";
        // A 1-byte case is never sealed, so the checks below follow sheet.is_protected instead of
        // the loop flag.
        const PaperSheet sheet = fake_sheet(len, options, sealed && len >= 68);
        const fs::path file = dir / "page.pdf";
        write_file(file, sheet.pdf);
        const CommandRun check = run_command("qpdf --check '" + file.string() + "'", true);
        EXPECT_EQ(check.code, 0) << what << check.out;
        EXPECT_NE(check.out.find("No syntax or stream encoding errors"), std::string::npos) << what;

        const CommandRun info = run_command("pdfinfo '" + file.string() + "'", true);
        EXPECT_NE(info.out.find(letter ? "612 x 792 pts (letter)" : "595.28 x 841.89 pts (A4)"),
                  std::string::npos)
            << what << info.out;

        const CommandRun txt = run_command("pdftotext -layout '" + file.string() + "' -", true);
        ASSERT_EQ(txt.code, 0) << what;
        const std::string& t = txt.out;
        EXPECT_NE(t.find("Quillmere paper copy"), std::string::npos) << what;
        EXPECT_NE(t.find(fmt::format("{} codes. Any {} may be damaged or missing.", sheet.codes,
                                     sheet.spare)),
                  std::string::npos)
            << what << t;
        EXPECT_NE(t.find("Printed 2026-12-12"), std::string::npos) << what;
        EXPECT_NE(t.find(fmt::format("1/{}", sheet.codes)), std::string::npos) << what;
        EXPECT_NE(t.find(fmt::format("{0}/{0}", sheet.codes)), std::string::npos) << what;
        EXPECT_NE(t.find("Made with Quillmere by Korvash."), std::string::npos) << what;
        for (std::string_view line : kInstructions)
          EXPECT_NE(t.find(line), std::string::npos) << what << line;
        if (sheet.is_protected) {
          EXPECT_NE(t.find("Protected with a password"), std::string::npos) << what;
          EXPECT_NE(t.find("Password protected. You need the password to open it."),
                    std::string::npos)
              << what;
          EXPECT_EQ(t.find("report.pdf"), std::string::npos) << what;
          EXPECT_EQ(t.find("second line"), std::string::npos) << what;
          EXPECT_EQ(t.find("Caf"), std::string::npos) << what;
        } else {
          EXPECT_NE(t.find("Caf\xc3\xa9 (notes) \\ ?"), std::string::npos) << what << t;
          EXPECT_NE(t.find("report.pdf, 1.5 KB"), std::string::npos) << what;
          EXPECT_NE(t.find("third line"), std::string::npos) << what;
          // The fourth detail line never appears, because pages show three.
          EXPECT_EQ(t.find("fourth"), std::string::npos) << what;
          EXPECT_EQ(t.find("Password"), std::string::npos) << what;
        }
      }
    }
  }
}

// For a file, the name is the pack's name and the line is the name with its size: 1536 bytes reads
// "1.5 KB".
TEST(PaperLabels, FromThePackNeverTheSealedBytes) {
  const PackOptions opts{};
  auto file = pack_bytes(PayloadKind::File, "report.pdf", "docs/report.pdf", Bytes(1536, 1), opts);
  ASSERT_TRUE(file.has_value());
  PaperLabels l = paper_labels(file->bytes, "ignored title");
  EXPECT_EQ(l.name, "report.pdf");
  EXPECT_EQ(l.lines, std::vector<std::string>{"report.pdf, 1.5 KB"});

  // A long single name: the name line is cut to 60 characters and trimmed, the detail line
  // keeps the whole name.
  const std::string long_name = std::string(59, 'n') + " tail.txt";
  auto longer = pack_bytes(PayloadKind::File, std::nullopt, long_name, Bytes(10, 1), opts);
  l = paper_labels(longer->bytes, "t");
  EXPECT_EQ(l.name, std::string(59, 'n'));
  EXPECT_EQ(l.lines, std::vector<std::string>{long_name + ", 10 B"});

  std::vector<PackEntry> entries{{"a.txt", 3, 0}, {"sub/b.txt", 2, 3}};
  auto tree = assemble(PayloadKind::Tree, "Holiday", entries, to_bytes("abcde"), opts);
  l = paper_labels(tree->bytes, "Title");
  EXPECT_EQ(l.name, "Holiday");
  EXPECT_EQ(l.lines, std::vector<std::string>{"2 files, 5 B"});
  // A tree named "files" takes the caller's title instead, trimmed of spaces. An unnamed tree
  // takes the title as it is.
  auto files = assemble(PayloadKind::Tree, "files", entries, to_bytes("abcde"), opts);
  EXPECT_EQ(paper_labels(files->bytes, "  2 files ").name, "2 files");
  auto unnamed = assemble(PayloadKind::Tree, std::nullopt, entries, to_bytes("abcde"), opts);
  EXPECT_EQ(paper_labels(unnamed->bytes, "Folder").name, "Folder");

  // Text packs take their first non-blank line, trimmed, as the name and count words across the
  // whole text. "Shopping list milk eggs bread" is 5 words. Blank text is named "Text" with 0
  // words.
  auto text =
      pack_text(PayloadKind::TextPlain, "\n   \n  Shopping list  \nmilk eggs\tbread\n", opts);
  l = paper_labels(text->bytes, "Paste");
  EXPECT_EQ(l.name, "Shopping list");
  EXPECT_EQ(l.lines, std::vector<std::string>{"Text, 5 words"});
  auto link = pack_text(PayloadKind::TextUriList, "https://example.org/x", opts);
  l = paper_labels(link->bytes, "Paste");
  EXPECT_EQ(l.name, "https://example.org/x");
  EXPECT_EQ(l.lines, std::vector<std::string>{"Links, 1 word"});
  auto blank = pack_text(PayloadKind::TextMarkdown, " \n\t", opts);
  l = paper_labels(blank->bytes, "Paste");
  EXPECT_EQ(l.name, "Text");
  EXPECT_EQ(l.lines, std::vector<std::string>{"Text, 0 words"});

  // Bytes that are not a pack (sealed bytes, for one) give the title and no detail.
  l = paper_labels(fake_sealed(200), std::string(61, 'T'));
  EXPECT_EQ(l.name, std::string(60, 'T'));
  EXPECT_TRUE(l.lines.empty());
}

// Captions stay clear of their code: a caption touching a code's finder pattern made standard
// readers miss version 20 codes. Larger codes keep 6.5 pt at the code's left edge.
TEST(PaperContent, CaptionsClearTheirCodes) {
  // For each caption "n/total", the test computes m = side / (width + 8) and expects the size from
  // caption_size(m) and a baseline 1 above the cell's bottom. The text top, 0.737 × size above the
  // baseline, must stay 0.49 below the code's edge at cell.y + 4m. The start must not lie left of
  // the code's left edge. The estimated width, 0.556 × size for each digit of number and total
  // plus 0.278 × size, must end before the right edge.
  for (std::uint64_t len : {std::uint64_t{1}, std::uint64_t{600}, std::uint64_t{9072}}) {
    for (bool letter : {false, true}) {
      for (bool sealed : {false, true}) {
        const auto fake = fake_paper_packets(len);
        std::vector<QrMatrix> codes;
        for (const Bytes& p : fake.packets)
          codes.push_back(*encode_qr_matrix(p, fake.plan.version, QrEcc::M));
        const PageText page{"t", {"a", "b", "c"}, "", letter, sealed, fake.plan.spare};
        const std::string s = content_stream(codes, page);
        // The same top as read_page, with three detail lines plus the counts line, 13 × 4.
        const double top =
            page_size(letter).height - 39.68504 - 32 - 13 * 4 - (sealed ? 15 : 0) - 10;
        const Grid grid = grid_for(static_cast<std::uint32_t>(codes.size()), top);
        const double x0 = left_edge(letter);

        std::size_t seen = 0;
        for (const std::string& line : lines_of(s)) {
          double size = 0, x = 0, y = 0;
          unsigned number = 0, total = 0;
          char close = 0;
          // Only lines whose text is exactly "n/total" followed by ")" fill all six fields, so
          // titles, details and instructions are skipped.
          if (std::sscanf(line.c_str(), "BT /F1 %lf Tf %lf %lf Td (%u/%u%c", &size, &x, &y, &number,
                          &total, &close) != 6 ||
              close != ')')
            continue;
          ++seen;
          const std::string what =
              fmt::format("len {} letter {} sealed {} {}", len, letter, sealed, line);
          const std::uint32_t i = number - 1;
          ASSERT_EQ(total, codes.size());
          const Point cell = cell_origin(grid, x0, i);
          const double m = grid.side / (codes[i].width + 8);
          EXPECT_DOUBLE_EQ(size, caption_size(m)) << what;
          EXPECT_NEAR(y, cell.y + 1, 0.006) << what;
          EXPECT_LE(y + 0.737 * size, cell.y + 4 * m - 0.49) << what;  // below the code
          EXPECT_GE(x, cell.x + 4 * m - 0.006) << what;                // under the code
          const double digits = static_cast<double>(fmt::format("{}{}", number, total).size());
          EXPECT_LE(x + size * (0.556 * digits + 0.278), cell.x + grid.side - 4 * m + 0.01) << what;
          // Versions below 20 keep 6.5 points at exactly the code's left edge. Version 20 codes
          // may shrink the caption, but never below 3.5.
          if (fake.plan.version < 20) {
            EXPECT_EQ(size, 6.5) << what;
            EXPECT_NEAR(x, cell.x + 4 * m, 0.006) << what;
          } else {
            EXPECT_GE(size, 3.5) << what;  // still legible
          }
        }
        // Every code must carry exactly one caption.
        EXPECT_EQ(seen, codes.size());
      }
    }
  }
}
