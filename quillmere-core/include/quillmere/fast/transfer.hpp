#pragma once
// Moving one pack over the encrypted Session: Offer, Fetch, Chunks, Done, Receipt, with
// resumption after a broken connection and a bounded number of failures.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "quillmere/bytes.hpp"
#include "quillmere/error.hpp"
#include "quillmere/fast/net.hpp"
#include "quillmere/fast/wire.hpp"
#include "quillmere/hash.hpp"
#include "quillmere/pack_source.hpp"

namespace quillmere::fast {

struct TrustContext;

// Wait: the offerer is still reading its files (see wait.hpp); it comes before the Offer.
// Stop: either side ends the transfer for good and says why (stop.hpp).
enum class MsgKind : std::uint8_t {
  Offer = 4,
  Fetch = 5,
  Chunk = 6,
  Done = 7,
  Receipt = 8,
  Wait = 9,
  Stop = 10
};

inline constexpr std::size_t kOfferSize = 41;
inline constexpr std::size_t kFetchSize = 9;
inline constexpr std::size_t kChunkHeader = 9;
inline constexpr std::size_t kChunkData = 1u << 20;
inline constexpr std::uint64_t kMaxFetchPack = 53'687'091'200ULL;  // 50 GiB, the pack cap
inline constexpr int kMaxWrongPins = 4;   // survived; the next one ends the send
inline constexpr int kMaxIoFailures = 4;  // survived; the next one ends the send
// Connections that fail before the handshake is done (another program, an older or newer
// Quillmere, garbage, silence): counted apart from broken transfers, with room for more.
inline constexpr int kMaxStrayConnections = 16;  // survived; the next one ends the send
// The whole handshake of one connection must be done within this; others are served meanwhile.
inline constexpr std::chrono::seconds kHandshakeDeadline{5};
inline constexpr std::size_t kMaxPendingHandshakes = 8;
inline constexpr int kFetchAttempts = 5;
inline constexpr std::chrono::milliseconds kRetryStep{400};

Bytes offer_message(std::uint64_t size, const Digest& digest);
Bytes fetch_message(std::uint64_t offset);

// (bytes done, pack size); runs on the transfer thread once per chunk.
using Progress = std::function<void(std::uint64_t, std::uint64_t)>;

// Serves `pack` to fetchers until one confirms receipt; returns the pack's digest. Handshakes of
// several connections run side by side (a connection that stalls or speaks another protocol
// never keeps a real fetcher waiting); transfers run one at a time. With `trust`, trusted
// computers may fetch without the PIN, and after a PIN transfer both sides may pair (trust.hpp).
Result<Digest> serve_pack(TcpListener listener, std::string_view pin, ByteView pack,
                          const CancelFlag& cancel, const Progress& progress,
                          const TrustContext* trust = nullptr);
// One offerer connection after the handshake: Offer through Receipt. A pack in memory is sent
// without a copy; any other source is read one chunk at a time, and its failure to read ends
// the transfer with that error (an Io one marked local), told to the fetcher in a Stop. Between
// chunks `cancel` is read (set: Stop, then Cancelled) and a Stop from the fetcher is heard
// (PeerStopped).
Status send_offered_pack(Session& session, PackSource& pack, const Digest& digest,
                         const Progress& progress, const CancelFlag& cancel = {});
Status send_offered_pack(Session& session, ByteView pack, const Digest& digest,
                         const Progress& progress, const CancelFlag& cancel = {});

// What the fetcher holds across attempts of one fetch.
struct ResumeState {
  std::uint64_t size = 0;
  Digest digest{};
  Bytes buffer;  // the first `held` bytes of the pack; capacity reserved for all of it
  std::uint64_t held = 0;
  Blake3 hasher;  // over the held bytes once an attempt has ended
};

// Called once the pack has arrived whole and its digest matches, before the receipt goes out.
// The receipt tells the sender that it may stop offering, so it goes only once the caller says
// the bytes are safely kept; a failure here means no receipt, and the fetch ends with it.
using StoreReceived = std::function<Status(ByteView pack)>;

// (bytes read, bytes in all) of the offerer's files while it prepares the offer (Wait).
using Waiting = std::function<void(std::uint64_t, std::uint64_t)>;

// Downloads the pack from the offerer at `addr` into memory, resuming after broken connections.
// Without `store` the receipt goes out as soon as the digest matches. fetch_pack_file
// (fetch_file.hpp) does the same into a file, in bounded memory.
Result<Bytes> fetch_pack(const SocketAddr& addr, std::string_view pin, const Progress& progress,
                         const StoreReceived& store = {}, const Waiting& waiting = {});
// One fetcher connection: connect through Receipt.
Result<Bytes> fetch_once(const SocketAddr& addr, std::string_view pin,
                         std::optional<ResumeState>& resume, const Progress& progress,
                         const StoreReceived& store = {}, const Waiting& waiting = {});

}  // namespace quillmere::fast
