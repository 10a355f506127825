#pragma once
// The state the screens hold for other modules: the pack summary, the photo state, the review
// preview and the Wi-Fi sender. Each keeps only what the screen state needs to hold and move
// around.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "light/session.hpp"
#include "photo/photo.hpp"
#include "quillmere/bytes.hpp"
#include "quillmere/fast/ticket.hpp"
#include "quillmere/light.hpp"
#include "quillmere/luma.hpp"
#include "quillmere/pack.hpp"
#include "quillmere/qr.hpp"
#include "recent/recent.hpp"

namespace quillmere::desktop {

using quillmere::FountainDecoder;
using quillmere::Pack;  // always the core's pack, also where the photo module is in scope
using quillmere::RgbaImage;
using quillmere::YFrame;

// The large-photo question and its shrink.
using PhotoSource = photo::PhotoSource;
using Shrunk = photo::Shrunk;
using PhotoState = photo::PhotoState;
using SharedPack = photo::SharedPack;

// The summary of a pending pack shown on the preflight screen.
struct PreflightInfo {
  std::string hash;  // the fingerprint: BLAKE3 of the whole pack, names included
  std::string title;
  std::optional<RgbaImage> thumbnail;
  std::optional<std::string> snippet;
  std::vector<std::pair<std::string, std::uint64_t>> entries;
  std::optional<PhotoSource> photo;
  std::uint64_t file_count = 0;
  std::uint64_t skipped = 0;
  std::string left_out;  // what was left out, said ("3 items — .git, …"); empty for nothing
  std::uint64_t payload_len = 0;
  std::uint64_t pack_len = 0;
  float wifi_secs = 0.2f;
  bool fits_codes = true;
};

using recent::Method;
using recent::RecentItem;

// What the review screen draws for an item.
namespace preview {
struct Text {
  std::string text;
};
struct Image {
  RgbaImage image;  // at most 1600 x 1600
};
struct Files {
  std::vector<std::string> lines;  // the first 200 files
  std::uint64_t total = 0;
};
struct Summary {
  std::string title;
  std::uint64_t size = 0;
};
}  // namespace preview
using ReviewPreview = std::variant<preview::Text, preview::Image, preview::Files, preview::Summary>;

// What the review screen shows (receive flow).
struct ReviewState {
  RecentItem item;
  ReviewPreview preview;
  bool fresh = true;
};

// A Wi-Fi sender found nearby or taken from a pairing ticket: the core's.
using Peer = ::quillmere::fast::Peer;

}  // namespace quillmere::desktop
