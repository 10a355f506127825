// Names of kinds and codecs (the manifest's JSON is read in manifest_read.cpp and written in
// manifest_write.cpp).

#include "quillmere/pack.hpp"

namespace quillmere {

namespace {

// The one table drives both directions, name to kind and kind to name.
constexpr std::pair<PayloadKind, std::string_view> kKinds[] = {
    {PayloadKind::File, "file"},
    {PayloadKind::Tree, "tree"},
    {PayloadKind::TextPlain, "text/plain"},
    {PayloadKind::TextMarkdown, "text/markdown"},
    {PayloadKind::TextUriList, "text/uri-list"},
};

}  // namespace

std::string_view to_string(PayloadKind kind) {
  for (auto [k, s] : kKinds)
    if (k == kind) return s;
  // A kind missing from the table is written as "file".
  return "file";
}

std::optional<PayloadKind> parse_payload_kind(std::string_view text) {
  for (auto [k, s] : kKinds)
    if (s == text) return k;
  return std::nullopt;
}

std::string_view to_string(Codec codec) {
  // Every codec other than Zstd is written as "none".
  return codec == Codec::Zstd ? "zstd" : "none";
}

std::optional<Codec> parse_codec(std::string_view text) {
  // The match is exact and case-sensitive; any other text is unknown.
  if (text == "none") return Codec::None;
  if (text == "zstd") return Codec::Zstd;
  return std::nullopt;
}

bool is_text_kind(PayloadKind kind) {
  return kind == PayloadKind::TextPlain || kind == PayloadKind::TextMarkdown ||
         kind == PayloadKind::TextUriList;
}

// Text kinds get their own names, and all other kinds, File and Tree included, get "payload.bin".
std::string_view entry_file_name(PayloadKind kind) {
  switch (kind) {
    case PayloadKind::TextPlain:
      return "message.txt";
    case PayloadKind::TextMarkdown:
      return "message.md";
    case PayloadKind::TextUriList:
      return "links.uri";
    default:
      return "payload.bin";
  }
}

}  // namespace quillmere
