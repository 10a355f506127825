// The PDF 1.4 file around the page's content stream: seven objects, the cross-reference table
// and the trailer, written byte for byte so that offsets can be checked.

#include <fmt/format.h>
#include <zlib.h>

#include <array>
#include <iterator>

#include "quillmere/paper_layout.hpp"

namespace quillmere::paper {

// compressBound gives the largest output compress2 can produce, so the buffer never runs short.
// compress2 sets len to the real size, and the buffer is then shrunk to it.
Result<Bytes> zlib_compress(ByteView data, int level) {
  uLongf len = compressBound(static_cast<uLong>(data.size()));
  Bytes out(len);
  const int rc = compress2(out.data(), &len, data.data(), static_cast<uLong>(data.size()), level);
  if (rc != Z_OK) return fail(err::Io{fmt::format("zlib compression failed ({})", rc)});
  out.resize(len);
  return out;
}

Bytes assemble_pdf(PageSize size, ByteView compressed_stream) {
  Bytes out;
  out.reserve(compressed_stream.size() + 1024);
  auto put = [&](std::string_view s) { out.insert(out.end(), s.begin(), s.end()); };
  put("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");  // the binary comment marks the file as binary

  // The byte offset of each of the seven objects, filled in as they are written and listed in the
  // cross-reference table.
  std::array<std::size_t, 7> offsets{};
  auto object = [&](int number, auto&& body) {
    // Recorded before the "N 0 obj" line, because each table entry must point at the start of that
    // line.
    offsets[static_cast<std::size_t>(number - 1)] = out.size();
    put(fmt::format("{} 0 obj\n", number));
    body();
    put("\nendobj\n");
  };
  object(1, [&] { put("<< /Type /Catalog /Pages 2 0 R >>"); });
  object(2, [&] { put("<< /Type /Pages /Kids [3 0 R] /Count 1 >>"); });
  object(3, [&] {
    put(
        fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {:.2f} {:.2f}] /Contents 4 0 R "
                    "/Resources << /Font << /F1 5 0 R /F2 6 0 R >> >> >>",
                    size.width, size.height));
  });
  object(4, [&] {
    // /Length is the compressed byte count only. The newlines around the data are not part of it.
    put(fmt::format("<< /Length {} /Filter /FlateDecode >>\nstream\n", compressed_stream.size()));
    out.insert(out.end(), compressed_stream.begin(), compressed_stream.end());
    put("\nendstream");
  });
  object(5, [&] {
    put("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  });
  object(6, [&] {
    put("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>");
  });
  object(7, [&] {
    put("<< /Title (Quillmere paper copy) /Creator (Quillmere) /Producer (Quillmere by Korvash) "
        ">>");
  });

  // The table's own offset, which startxref gives at the end of the file.
  const std::size_t xref = out.size();
  // Entry 0 is the head of the free list, with generation 65535. The count of 8 includes it.
  put(fmt::format("xref\n0 {}\n0000000000 65535 f \n", offsets.size() + 1));
  // Each entry must be exactly 20 bytes: a ten-digit offset, a space, a five-digit generation, a
  // space, "n", a space and a newline.
  for (std::size_t off : offsets) put(fmt::format("{:010} 00000 n \n", off));
  // /Info is derived from offsets.size(), so the information dictionary must stay the last object.
  put(fmt::format("trailer\n<< /Size {} /Root 1 0 R /Info {} 0 R >>\nstartxref\n{}\n%%EOF\n",
                  offsets.size() + 1, offsets.size(), xref));
  return out;
}

Result<Bytes> layout_pdf(std::span<const QrMatrix> codes, const PageText& page) {
  const std::string stream = content_stream(codes, page);
  // Level 9 is zlib's strongest compression.
  auto compressed = zlib_compress(as_bytes(stream), 9);
  if (!compressed) return fail(compressed.error());
  return assemble_pdf(page_size(page.letter), *compressed);
}

}  // namespace quillmere::paper
