#pragma once
// The pieces of the paper page, each usable alone: how many codes and of which version, the
// order of packets on the page, the page geometry, the text escaping and the PDF file itself.
// paper_pdf chains them; tests and the benchmark call them directly.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/bytes.hpp"
#include "quillmere/error.hpp"
#include "quillmere/light_profile.hpp"
#include "quillmere/paper.hpp"
#include "quillmere/qr.hpp"

namespace quillmere::paper {

// Version, symbol size and code counts for one payload length.
struct Plan {
  std::uint8_t version = 0;
  std::uint16_t symbol_size = 0;                              // T
  std::uint32_t source = 0;                                   // C = ceil(L / T)
  std::uint32_t spare = 0;                                    // E = max(ceil(C / 4), 2)
  std::uint32_t codes() const { return source + spare + 2; }  // plus the header twice
};
// None for an empty payload or one above kPaperMaxPayload.
std::optional<Plan> plan_for(std::uint64_t len);
// Version `version`, level M, 3 x 2 codes, 1 frame per second.
LightProfile profile_for(std::uint8_t version);

// The header packet, the first `count` packets, and the header again at min(n / 2 + 1, n)
// where n = count + 1. Fewer than `count` packets is an error.
Result<std::vector<Bytes>> packet_list(const Bytes& header, std::span<const Bytes> packets,
                                       std::size_t count);

// The page from its packets: codes at `version`, level M; `spare` is E. The options' texts are
// replaced when the payload is sealed.
Result<PaperSheet> sheet_from_packets(ByteView payload, std::span<const Bytes> packets,
                                      std::uint8_t version, std::uint32_t spare,
                                      const PaperOptions& options);

// Geometry, in PDF points with y upwards from the bottom edge.
inline constexpr double kColumnWidth = 487.55908;  // 172 mm
inline constexpr double kTopMargin = 39.68504;     // 14 mm
inline constexpr double kFooterY = 28.346458;      // 10 mm
inline constexpr double kGridBottomReserve = 94.01575;

struct PageSize {
  double width = 0;
  double height = 0;
};
PageSize page_size(bool letter);
// x0: the left edge of every line and of the grid.
double left_edge(bool letter);

struct Grid {
  std::uint32_t cols = 0;
  std::uint32_t rows = 0;
  double top = 0;   // G
  double side = 0;  // s, the square cell's side
};
Grid grid_for(std::uint32_t codes, double top);
// Lower-left corner of code i's cell.
struct Point {
  double x = 0;
  double y = 0;
};
Point cell_origin(const Grid& grid, double x0, std::uint32_t i);

// Text escaped for a PDF string in WinAnsi: "(", ")" and "\" escaped, printable ASCII kept,
// dashes and the right quote made ASCII, U+00A0..U+00FF as octal escapes, anything else "?".
std::string escape(std::string_view utf8);
// More than `limit` characters: the first limit - 3 and "...".
std::string clip(std::string_view text, std::size_t limit);
enum class Font { Regular, Bold };  // F1 Helvetica, F2 Helvetica-Bold
// Appends one text object to a content stream.
void text(std::string& stream, Font font, double size, double x, double y, std::string_view s);

// The four reading instructions printed under the grid.
extern const std::array<std::string_view, 4> kInstructions;
extern const std::string_view kFooter;

// What the page says besides the codes.
struct PageText {
  std::string name;                // empty prints "Untitled"
  std::vector<std::string> lines;  // the first three are printed
  std::string printed;
  bool letter = false;
  bool sealed = false;
  std::uint32_t spare = 0;
};
// Font size of a code's caption ("3/20") for codes of `module` points per module: 6.5 pt, or
// less when the caption would otherwise touch the code (and then it is set right-aligned).
double caption_size(double module);
// The uncompressed content stream: texts, then every code as rectangles with its caption.
std::string content_stream(std::span<const QrMatrix> codes, const PageText& page);
// A zlib (RFC 1950) stream.
Result<Bytes> zlib_compress(ByteView data, int level);
// The seven objects, the cross-reference table and the trailer around a compressed stream.
Bytes assemble_pdf(PageSize size, ByteView compressed_stream);
// content_stream, compressed at level 9, in a complete file.
Result<Bytes> layout_pdf(std::span<const QrMatrix> codes, const PageText& page);

}  // namespace quillmere::paper
