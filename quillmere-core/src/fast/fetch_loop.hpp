#pragma once
// The fetcher's connections, whatever keeps the bytes: Offer (after any Wait), Fetch from what is
// held, Chunks in order, Done, the digest, the keeping, Receipt; broken connections retried with
// what is held. Where the bytes go is a FetchSink's business.

#include <atomic>
#include <cstdint>
#include <string_view>

#include "quillmere/fast/fetch_file.hpp"

namespace quillmere::fast {

class FetchSink {
 public:
  virtual ~FetchSink() = default;
  // An offer came: get ready for it; returns how many leading bytes are held (the same offer as
  // before keeps them; another drops them). Called on every connection.
  virtual Result<std::uint64_t> offered(const Offered& offer) = 0;
  // The next bytes of the pack, at `at` (always what is held).
  virtual Status take(std::uint64_t at, ByteView data) = 0;
  // The digest of every held byte, once all have arrived.
  virtual Digest digest() const = 0;
  // Whether some held bytes were left on disk by an earlier run (so a mismatch may be theirs).
  virtual bool held_from_disk() const = 0;
  // Drops what is held: the next connection fetches the offer from its start.
  virtual Status restart() = 0;
  // The digest matched: keep the bytes safely. The receipt goes only once this has succeeded.
  virtual Status keep() = 0;
  // Fresh bytes did not match the offer: nothing of them stays.
  virtual void discard() = 0;
  // Whether an offer was taken (a broken connection after it is retried).
  virtual bool has_offer() const = 0;
};

struct FetchHooks {
  Progress progress;
  Waiting waiting;
  const std::atomic<bool>* stop = nullptr;  // set: the fetch ends with Cancelled at the next chunk
  // Trusted computers (trust.hpp): with an empty PIN the trusted handshake is used; after a PIN
  // transfer the two sides may pair.
  const TrustContext* trust = nullptr;
};

// Fetches the offer at `addr` into `sink`, retrying broken connections as fetch_pack does. A
// failure of the sink (the disk, the destination) is final: it is not a broken connection.
Status run_fetch(const SocketAddr& addr, std::string_view pin, FetchSink& sink,
                 const FetchHooks& hooks);

}  // namespace quillmere::fast
