#pragma once
// The Wi-Fi flow's state: this device's PIN and ticket while it offers, the sender it would
// fetch from, the typed PIN, and the bytes moved so far.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/pending_types.hpp"
#include "app/texture.hpp"

namespace quillmere::desktop {

struct WifiFlow {
  std::string pin;  // of this device's offers
  std::optional<Texture> ticket_texture;
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  std::optional<std::pair<std::uint64_t, std::uint64_t>> progress;  // done, total
  // The receiving side: the sender still reads its files (read, total), then the arrived pack is
  // checked and unpacked from disk (done, total).
  std::optional<std::pair<std::uint64_t, std::uint64_t>> waiting;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> unpacking;
  // The receiving side.
  std::optional<Peer> peer;
  std::string pin_input;
  std::vector<Peer> declined;  // offers the user declined; not chosen again

  // Ends an offer in flight: its worker sees the flag and stops.
  void cancel_offer() {
    cancel->store(true, std::memory_order_seq_cst);
    ticket_texture.reset();
  }
  // The chosen sender, the typed PIN and the declined offers stay for the receive screen.
  void reset() {
    cancel_offer();
    progress.reset();
    waiting.reset();
    unpacking.reset();
  }
};

}  // namespace quillmere::desktop
