#pragma once
// A selection too large to hold in memory. It is planned at once (names and sizes judged, the
// summary shown), then read and hashed on its worker while the preflight screen already shows
// it, and served over Wi-Fi from the files themselves. An offer can start before the reading
// ends: the offerer listens and checks PINs meanwhile, and the receiver hears that it waits.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "quillmere/fast/serve.hpp"
#include "quillmere/pack_stream.hpp"
#include "quillmere/selection.hpp"

namespace quillmere::desktop {

struct StreamedSend {
  SelectionPlan plan;
  // Filled by the reading worker; the Wi-Fi offer waits on it.
  ::quillmere::fast::PendingPack pending;
  // Set when the send flow forgets this selection: a reading under way stops.
  std::atomic<bool> stop{false};
};
using SharedStreamed = std::shared_ptr<StreamedSend>;

// How far the reading of a streamed selection has come, as the screens show it.
struct ReadingState {
  ReadProgress progress;
  std::chrono::steady_clock::time_point since;
  std::chrono::steady_clock::time_point last;  // when the last progress arrived
};

// Seconds left at the rate so far; none before a rate can be told (under a second or nothing
// read yet).
inline std::optional<float> reading_secs_left(const ReadingState& r) {
  const double elapsed = std::chrono::duration<double>(r.last - r.since).count();
  if (elapsed < 1.0 || r.progress.bytes_done == 0) return std::nullopt;
  const double rate = static_cast<double>(r.progress.bytes_done) / elapsed;
  const std::uint64_t left = r.progress.bytes_total > r.progress.bytes_done
                                 ? r.progress.bytes_total - r.progress.bytes_done
                                 : 0;
  return static_cast<float>(static_cast<double>(left) / rate);
}

}  // namespace quillmere::desktop
