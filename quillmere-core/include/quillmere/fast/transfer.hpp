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

namespace quillmere::fast {

enum class MsgKind : std::uint8_t { Offer = 4, Fetch = 5, Chunk = 6, Done = 7, Receipt = 8 };

inline constexpr std::size_t kOfferSize = 41;
inline constexpr std::size_t kFetchSize = 9;
inline constexpr std::size_t kChunkHeader = 9;
inline constexpr std::size_t kChunkData = 1u << 20;
inline constexpr std::uint64_t kMaxFetchPack = 53'687'091'200ULL;  // 50 GiB, the pack cap
inline constexpr int kMaxWrongPins = 4;   // survived; the next one ends the send
inline constexpr int kMaxIoFailures = 4;  // survived; the next one ends the send
inline constexpr int kFetchAttempts = 5;
inline constexpr std::chrono::milliseconds kRetryStep{400};

Bytes offer_message(std::uint64_t size, const Digest& digest);
Bytes fetch_message(std::uint64_t offset);

// (bytes done, pack size); runs on the transfer thread once per chunk.
using Progress = std::function<void(std::uint64_t, std::uint64_t)>;

// Serves `pack` to fetchers until one confirms receipt; returns the pack's digest.
Result<Digest> serve_pack(TcpListener listener, std::string_view pin, ByteView pack,
                          const CancelFlag& cancel, const Progress& progress);
// One offerer connection after the handshake: Offer through Receipt.
Status send_offered_pack(Session& session, ByteView pack, const Digest& digest,
                         const Progress& progress);

// What the fetcher holds across attempts of one fetch.
struct ResumeState {
  std::uint64_t size = 0;
  Digest digest{};
  Bytes buffer;  // the first `held` bytes of the pack; capacity reserved for all of it
  std::uint64_t held = 0;
  Blake3 hasher;  // over the held bytes once an attempt has ended
};

// Downloads the pack from the offerer at `addr`, resuming after broken connections.
Result<Bytes> fetch_pack(const SocketAddr& addr, std::string_view pin, const Progress& progress);
// One fetcher connection: connect through Receipt.
Result<Bytes> fetch_once(const SocketAddr& addr, std::string_view pin,
                         std::optional<ResumeState>& resume, const Progress& progress);

}  // namespace quillmere::fast
