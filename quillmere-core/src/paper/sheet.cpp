// The page from a list of packets: codes, the texts it may show, and the finished file.

#include "quillmere/hash.hpp"
#include "quillmere/paper_layout.hpp"
#include "quillmere/seal.hpp"

namespace quillmere::paper {

Result<PaperSheet> sheet_from_packets(ByteView payload, std::span<const Bytes> packets,
                                      std::uint8_t version, std::uint32_t spare,
                                      const PaperOptions& options) {
  std::vector<QrMatrix> codes;
  codes.reserve(packets.size());
  for (const Bytes& packet : packets) {
    auto code = encode_qr_matrix(packet, version, QrEcc::M);
    if (!code) return fail(code.error());
    codes.push_back(std::move(*code));
  }

  const bool sealed = is_sealed(payload);
  PageText page;
  // Names and sizes of protected content must not be readable off the paper.
  if (sealed) {
    page.name = "Protected with a password";
  } else {
    page.name = options.title;
    page.lines = options.lines;
  }
  page.printed = options.printed;
  page.letter = options.letter;
  page.sealed = sealed;
  page.spare = spare;

  auto pdf = layout_pdf(codes, page);
  if (!pdf) return fail(pdf.error());
  PaperSheet sheet;
  sheet.pdf = std::move(*pdf);
  sheet.hash = blake3_hex(payload).substr(0, 16);
  sheet.codes = static_cast<std::uint32_t>(codes.size());
  sheet.spare = spare;
  sheet.is_protected = sealed;
  return sheet;
}

}  // namespace quillmere::paper
