#pragma once
// The paper copy: a one-page PDF of QR codes that carries a small payload (a pack or sealed
// bytes of at most 9,072 bytes), read back later with the camera like codes on a screen.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/bytes.hpp"
#include "quillmere/error.hpp"

namespace quillmere {

// 14 symbols of 648 bytes at version 20, level M.
inline constexpr std::uint64_t kPaperMaxPayload = 9072;

struct PaperOptions {
  std::string title;               // the name line; empty prints "Untitled"
  std::vector<std::string> lines;  // detail lines; the first three are printed
  std::string printed;             // print date after the code count; empty for none
  bool letter = false;             // US Letter, else A4
};

struct PaperSheet {
  Bytes pdf;
  std::string hash;  // first 16 hexadecimal digits of the payload's BLAKE3 digest
  std::uint32_t codes = 0;
  std::uint32_t spare = 0;    // repair codes beyond the source codes: how many may be lost
  bool is_protected = false;  // the payload is sealed
};

// Codes a payload of this length needs on the page; 0 when it is empty or too large to print.
std::uint32_t paper_code_count(std::uint64_t len);

// The page for a payload. InvalidPack "nothing to print" when empty, PayloadTooLarge above
// 9,072 bytes, or the fountain or QR encoder's error. Sealed bytes never show the options' texts.
Result<PaperSheet> paper_pdf(ByteView payload, const PaperOptions& options);

// The texts a page shows for a pack: its name line and detail lines. Taken from the pack itself,
// never from sealed bytes, with the title as the fallback name.
struct PaperLabels {
  std::string name;
  std::vector<std::string> lines;
};
PaperLabels paper_labels(ByteView pack, std::string_view title);

// Makes the page for `to_print` (the pack or its sealed bytes) with texts from `pack`, dated
// today, and writes it into `folder` (created if missing) as "Quillmere paper - {name}.pdf",
// never over an existing file. Returns the path written.
Result<std::filesystem::path> write_paper(ByteView to_print, ByteView pack, std::string_view title,
                                          bool letter, const std::filesystem::path& folder);

}  // namespace quillmere
