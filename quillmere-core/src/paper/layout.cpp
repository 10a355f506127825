// Where everything sits on the page, and the content stream that draws it.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>

#include "quillmere/paper_layout.hpp"

namespace quillmere::paper {

const std::array<std::string_view, 4> kInstructions = {
    "To read this page, open the Receive screen of Quillmere on a phone or a computer.",
    "Hold the camera 10 to 20 cm away and move slowly over the codes, in any order, until done.",
    "Keep the page flat and well lit; glare, shadows and creases make codes harder to read.",
    "Screens can be filmed and paper copied: protect private things with a password kept apart.",
};

const std::string_view kFooter = "Made with Quillmere by Korvash. https://korvash.com/quillmere";

PageSize page_size(bool letter) {
  return letter ? PageSize{612, 792} : PageSize{595.28, 841.89};
}

double left_edge(bool letter) {
  return (page_size(letter).width - kColumnWidth) / 2;
}

Grid grid_for(std::uint32_t codes, double top) {
  Grid g;
  g.cols = codes < 10 ? 3 : 4;
  g.rows = std::max<std::uint32_t>((codes + g.cols - 1) / g.cols, 1);
  g.top = top;
  g.side = std::min(kColumnWidth / g.cols, (top - kGridBottomReserve) / g.rows);
  return g;
}

Point cell_origin(const Grid& grid, double x0, std::uint32_t i) {
  const std::uint32_t col = i % grid.cols;
  const std::uint32_t row = i / grid.cols;
  return {x0 + grid.side * col, grid.top - grid.side * (row + 1)};
}

namespace {

// Height of the tallest caption glyph, Helvetica's "/", in em.
constexpr double kCaptionGlyphTop = 0.737;

// One rectangle per horizontal run of dark modules; neighbours overlap by 0.02 pt so that no
// hairline gaps show between them when the page is rendered.
void draw_code(std::string& out, const QrMatrix& code, Point cell, double side) {
  const double m = side / (code.width + 8);
  auto sink = std::back_inserter(out);
  for (std::uint32_t r = 0; r < code.width; ++r) {
    std::uint32_t c = 0;
    while (c < code.width) {
      if (!code.dark(c, r)) {
        ++c;
        continue;
      }
      const std::uint32_t start = c;
      while (c < code.width && code.dark(c, r)) ++c;
      const std::uint32_t k = c - start;
      fmt::format_to(sink, "{:.2f} {:.2f} {:.2f} {:.2f} re\n", cell.x + m * (start + 4),
                     cell.y + side - m * (r + 5) - 0.02, m * k + 0.02, m + 0.04);
    }
  }
  out += "f\n";
}

}  // namespace

double caption_size(double module) {
  const double fits = (4 * module - 1.5) / kCaptionGlyphTop;
  if (fits >= 6.5) return 6.5;
  return std::max(std::floor(fits * 10) / 10, 1.0);  // floored: printed with one decimal
}

namespace {

// The caption sits in the code's bottom quiet zone, 1 pt above the cell's edge: at the left,
// under the finder pattern, when the quiet zone is tall enough for 6.5 pt with room to spare.
// Version 20 codes have a quiet zone of under 5 pt; a caption there touched the finder pattern
// and common readers then missed one code in six. Those captions are set smaller, clear of the
// code, and right-aligned under it, where there is no finder pattern.
void draw_caption(std::string& out, const std::string& caption, Point cell, double side, double m) {
  const double size = caption_size(m);
  if (size >= 6.5) {
    text(out, Font::Regular, 6.5, cell.x + 4 * m, cell.y + 1, caption);
    return;
  }
  // Helvetica's digits are 0.556 em wide and its slash 0.278 em.
  const double width = size * (0.556 * static_cast<double>(caption.size() - 1) + 0.278);
  text(out, Font::Regular, size, cell.x + side - 4 * m - width, cell.y + 1, caption);
}

}  // namespace

std::string content_stream(std::span<const QrMatrix> codes, const PageText& page) {
  const PageSize size = page_size(page.letter);
  const double x0 = left_edge(page.letter);
  const auto q = static_cast<std::uint32_t>(codes.size());
  std::string out;
  out.reserve(64 * 1024);

  text(out, Font::Bold, 15, x0, size.height - kTopMargin - 15, "Quillmere paper copy");
  double y = size.height - kTopMargin - 32;
  text(out, Font::Bold, 11, x0, y, clip(page.name.empty() ? "Untitled" : page.name, 80));
  for (std::size_t i = 0; i < page.lines.size() && i < 3; ++i) {
    y -= 13;
    text(out, Font::Regular, 9.5, x0, y, clip(page.lines[i], 110));
  }
  y -= 13;
  std::string codes_line =
      fmt::format("{} codes. Any {} may be damaged or missing.", q, page.spare);
  if (!page.printed.empty()) codes_line += "  Printed " + page.printed;
  text(out, Font::Regular, 9.5, x0, y, codes_line);
  if (page.sealed) {
    y -= 15;
    text(out, Font::Bold, 10, x0, y, "Password protected. You need the password to open it.");
  }
  y -= 10;
  out += "0 g\n";

  const Grid grid = grid_for(q, y);
  for (std::uint32_t i = 0; i < q; ++i) {
    const Point cell = cell_origin(grid, x0, i);
    draw_code(out, codes[i], cell, grid.side);
    const double m = grid.side / (codes[i].width + 8);
    draw_caption(out, fmt::format("{}/{}", i + 1, q), cell, grid.side, m);
  }

  const double b = grid.top - grid.side * grid.rows - 16;
  for (std::size_t i = 0; i < kInstructions.size(); ++i)
    text(out, Font::Regular, 8.5, x0, b - 11.0 * static_cast<double>(i), kInstructions[i]);
  text(out, Font::Regular, 7, x0, kFooterY, kFooter);
  return out;
}

}  // namespace quillmere::paper
