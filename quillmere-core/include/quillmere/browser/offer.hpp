#pragma once
// What a browser offer holds: content to download (files, a folder, a text) or a folder to
// receive uploads into, and how it is made from a selection.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "quillmere/error.hpp"
#include "quillmere/pack.hpp"
#include "quillmere/pack_source.hpp"
#include "quillmere/selection.hpp"

namespace quillmere::browser {

struct OfferFile {
  std::string name;  // the entry path, "/"-separated
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  std::uint64_t pack_offset = 0;  // where its bytes are in the source
};

struct DownloadOffer {
  // "file", "tree", "text/plain", "text/markdown" or "text/uri-list"; "sealed" for one file of
  // password-protected bytes, which the page opens with the password.
  std::string kind;
  std::string title;
  std::string fingerprint;  // 64 hexadecimal digits
  std::vector<OfferFile> files;
  std::string text;  // the text kinds
  // The folder as one ZIP: its file name and the folder its entries sit in ("" for loose files).
  // Empty `zip_name`: no ZIP (one file, or a text).
  std::string zip_name, zip_root;
  std::uint64_t zip_size = 0;
  std::shared_ptr<PackSource> source;  // the files' bytes at their pack_offset
  std::uint64_t total() const;
};

// A selection planned for sending, read once for its fingerprint (the digest of the stored pack
// the selection makes), then served from the files: a file changed since is refused, never sent
// in other bytes.
Result<DownloadOffer> download_offer(
    const SelectionPlan& chosen, const std::function<void(std::uint64_t, std::uint64_t)>& progress,
    const std::atomic<bool>* stop);
// A pack held in memory (what the application prepared for codes or Wi-Fi), served from its
// unpacked payload; its fingerprint is the pack's, as the review screen shows it. Text kinds are
// shown as text.
Result<DownloadOffer> pack_offer(const Pack& pack);
// A text (plain, Markdown or links), its fingerprint that of its pack.
Result<DownloadOffer> text_offer(PayloadKind kind, std::string_view text);

}  // namespace quillmere::browser
