#pragma once
// Fetching an arrival to where it belongs, chosen once its first bytes show what it is: a pack's
// entries go straight into their destination through its staging folder (stage.hpp), so every
// byte is written once and nothing is receipted before it is in place and flushed; sealed bytes,
// or a pack the caller keeps whole, go to a partial file; small content may stay in memory.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "quillmere/fast/fetch_file.hpp"
#include "quillmere/stage.hpp"

namespace quillmere::fast {

// What the first bytes of an arrival showed.
struct Arrival {
  std::uint64_t size = 0;  // of the whole pack (or sealed bytes), as offered
  Digest digest{};
  const Manifest* manifest = nullptr;  // checked; none when the bytes are not a pack (sealed)
};

struct Destination {
  enum class Kind { Folder, File, Memory };
  Kind kind = Kind::Folder;
  std::filesystem::path dir;  // Folder: where the entries go; File: where the partial file is
  PlaceOptions place;         // Folder: merged into dir, or into a new folder of a free name
};
// Asked once the manifest (or the first bytes of anything else) has arrived, before any payload
// is written; an error ends the fetch with nothing written.
using ChooseDestination = std::function<Result<Destination>(const Arrival&)>;

struct ArrivalFetch {
  // Folders where an earlier run of the same offer may have left its staging folder or partial
  // file: found there, the fetch goes on from it in that folder (`choose` is asked again for a
  // staging folder, and only its PlaceOptions are used).
  std::vector<std::filesystem::path> look_in;
  ChooseDestination choose;
  std::function<void(const Offered&)> offered;  // each new offer, before anything is kept
  Progress progress;                            // (bytes held, pack size) per chunk
  Waiting waiting;
  std::function<void(std::uint64_t, std::uint64_t)> resuming;  // (bytes already held, pack size)
  // (entries moved into place, entries in all) while moving, before the receipt.
  std::function<void(std::size_t, std::size_t)> placing;
  // File: once the partial file holds the whole offer, checked and flushed; returns where the
  // bytes are now (it may rename the file). The receipt goes after it.
  std::function<Result<std::filesystem::path>(const std::filesystem::path&, const Digest&)> store;
  const std::atomic<bool>* stop = nullptr;  // set: ends with Cancelled, what arrived is kept
  // Trusted computers (trust.hpp): with an empty PIN the trusted handshake is used; after a PIN
  // transfer the two sides may pair.
  const TrustContext* trust = nullptr;
  RoomProbe room;                           // tests stand in for statvfs
};

struct Arrived {
  std::uint64_t size = 0;
  Digest digest{};
  std::uint64_t resumed_from = 0;  // bytes an earlier run had already kept
  Destination destination;
  std::optional<Manifest> manifest;  // Folder
  Placed placed;                     // Folder
  std::filesystem::path file;        // File
  Bytes bytes;                       // Memory
};

// Fetches the offer at `addr` (retrying broken connections as fetch_pack does) to where `choose`
// says. A failure of this side (the disk filling up, a destination that refuses the entries) is
// final and keeps what was written for a later run; damaged leftovers are caught by the digest
// and the offer fetched again.
Result<Arrived> fetch_arrival(const SocketAddr& addr, std::string_view pin,
                              const ArrivalFetch& options);

}  // namespace quillmere::fast
