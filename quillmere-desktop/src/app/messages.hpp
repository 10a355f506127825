#pragma once
// What worker threads tell the interface thread. Every error is already the text to show.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/pending_types.hpp"
#include "quillmere/channel.hpp"

namespace quillmere::desktop {

namespace msg {
struct PackedPack {
  Pack pack;
  PreflightInfo info;
};
struct Packed {
  std::expected<PackedPack, std::string> result;
};
struct Sealed {
  std::expected<Bytes, std::string> result;
  bool for_paper = false;
};
struct PaperDone {
  std::expected<std::filesystem::path, std::string> result;
  bool sealed = false;
};
struct Unsealed {
  std::expected<Bytes, std::string> result;
};
using ShrinkDone = photo::ShrinkDone;
struct Progress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
struct Fetched {
  std::expected<Bytes, std::string> result;
};
struct FastDone {
  std::optional<std::string> error;
  bool cancelled = false;  // the error is the offer's end by this side
};
}  // namespace msg

using UiMsg = std::variant<msg::Packed, msg::Sealed, msg::PaperDone, msg::Unsealed, msg::ShrinkDone,
                           msg::Progress, msg::Fetched, msg::FastDone>;

// Unbounded, many senders, one receiver (the interface thread). Workers hold a copy of the
// pointer; a send after the window closed is simply never read.
using UiChannel = Channel<UiMsg>;
using UiSender = std::shared_ptr<UiChannel>;

}  // namespace quillmere::desktop
