#pragma once
// What worker threads tell the interface thread. Every error is already the text to show.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/browser_flow.hpp"
#include "app/pending_types.hpp"
#include "app/streamed.hpp"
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
// A selection too large for memory, planned and summarised (its fingerprint still to come); its
// worker goes on reading it.
struct Planned {
  SharedStreamed streamed;
  PreflightInfo info;
};
// The reading of a streamed selection: how far it has come, then its fingerprint or the error.
struct Reading {
  SharedStreamed streamed;
  ReadProgress progress;
};
struct ReadDone {
  SharedStreamed streamed;
  std::expected<std::string, std::string> fingerprint;
  std::uint64_t pack_len = 0;  // the pack served, header and manifest included
};
// The receiving side: the sender is still reading its files (bytes read, bytes in all).
struct Waiting {
  std::uint64_t read = 0;
  std::uint64_t total = 0;
};
// The received pack is checked and unpacked from its file (bytes done over both passes).
struct Unpacking {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
// A Wi-Fi arrival unpacked from disk into the history: what the review screen shows.
struct FetchedKept {
  std::expected<ReviewState, std::string> result;
};
// An offer to a browser: how far the reading of its content has come, then its link or the
// error. `id` names the start it answers.
struct BrowserReading {
  std::uint64_t id = 0;
  std::uint64_t read = 0, total = 0;
};
struct BrowserReady {
  std::uint64_t id = 0;
  std::expected<BrowserLink, std::string> result;
};
// What a browser uploaded, kept: a text to open as any text arrival, or what the review screen
// shows of the files.
struct BrowserArrived {
  std::expected<ReviewState, std::string> kept;
  std::optional<Bytes> text_pack;
};
// A worker added an item to the history after the screens moved on.
struct HistoryChanged {};
}  // namespace msg

using UiMsg = std::variant<msg::Packed, msg::Sealed, msg::PaperDone, msg::Unsealed, msg::ShrinkDone,
                           msg::Progress, msg::Fetched, msg::FastDone, msg::Planned, msg::Reading,
                           msg::ReadDone, msg::Waiting, msg::Unpacking, msg::FetchedKept,
                           msg::BrowserReading, msg::BrowserReady, msg::BrowserArrived,
                           msg::HistoryChanged>;

// Unbounded, many senders, one receiver (the interface thread). Workers hold a copy of the
// pointer; a send after the window closed is simply never read.
using UiChannel = Channel<UiMsg>;
using UiSender = std::shared_ptr<UiChannel>;

}  // namespace quillmere::desktop
