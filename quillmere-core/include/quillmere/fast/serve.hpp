#pragma once
// An offerer that listens before its pack is ready: the pack is prepared (read and hashed) on
// another thread while connections are taken and PINs checked; a fetcher through the handshake
// meanwhile hears Wait messages until the Offer can go out.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "quillmere/fast/transfer.hpp"
#include "quillmere/fast/wait.hpp"
#include "quillmere/pack_source.hpp"

namespace quillmere::fast {

// Shared between the thread preparing the pack and the offerer.
class PendingPack {
 public:
  struct State {
    std::shared_ptr<PackSource> source;  // set once ready
    Digest digest{};
    std::optional<Error> error;  // set when preparing failed
    WaitProgress progress;
  };

  void reading(std::uint64_t read, std::uint64_t total);
  void ready(std::shared_ptr<PackSource> source, const Digest& digest);
  void failed(Error e);

  State state() const;
  // Returns once the pack is ready or failed, or at `until`.
  void wait_until(std::chrono::steady_clock::time_point until) const;

 private:
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  State state_;
};

struct WaitPace {
  std::chrono::milliseconds first = kWaitAfter;
  std::chrono::milliseconds every = kWaitEvery;
};

// serve_pack for a pack that becomes ready later: ends with the preparing thread's error when
// it fails, with Cancelled when `cancel` is set.
Result<Digest> serve_pending(TcpListener listener, std::string_view pin, PendingPack& pending,
                             const CancelFlag& cancel, const Progress& progress, WaitPace pace = {},
                             const TrustContext* trust = nullptr);

}  // namespace quillmere::fast
