#pragma once
// Content on its way to or from a browser, sealed with libsodium's secretstream
// (XChaCha20-Poly1305) in fixed chunks, so that the other side notices a chunk reordered,
// dropped, cut short, altered or added.
//
// A sealed stream of n plaintext bytes is the 24-byte secretstream header followed by
// n / kChunk + 1 messages: every message but the last holds exactly kChunk bytes and is tagged
// MESSAGE, the last holds the remaining n % kChunk bytes (maybe none) and is tagged FINAL. Each
// message adds 17 bytes. Every stream of an offer has its own key, derived from the link's key
// and the stream's number, so no stream's chunks can pass for another's.

#include <sodium.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "quillmere/bytes.hpp"
#include "quillmere/error.hpp"

namespace quillmere::browser {

inline constexpr std::size_t kChunk = 64 * 1024;
inline constexpr std::size_t kHeaderBytes = crypto_secretstream_xchacha20poly1305_HEADERBYTES;
inline constexpr std::size_t kChunkOverhead = crypto_secretstream_xchacha20poly1305_ABYTES;
inline constexpr std::size_t kSealedChunk = kChunk + kChunkOverhead;

using StreamKey = std::array<std::uint8_t, crypto_secretstream_xchacha20poly1305_KEYBYTES>;
using StreamHeader = std::array<std::uint8_t, kHeaderBytes>;
using StreamState = crypto_secretstream_xchacha20poly1305_state;

// The numbers of an offer's streams (the page uses the same).
enum class StreamId : std::uint64_t {
  Listing = 1,
  Zip = 2,
  Done = 3,
  UploadMeta = 4,
  UploadData = 5,
  Finish = 6,
  FirstFile = 16,  // file i is FirstFile + i
};
inline std::uint64_t file_stream(std::size_t index) {
  return static_cast<std::uint64_t>(StreamId::FirstFile) + index;
}

// The key of stream `id`: libsodium's crypto_kdf with the context "QMbrowse".
StreamKey derive_stream_key(std::span<const std::uint8_t, 32> link_key, std::uint64_t id);

// Messages and sealed length of n plaintext bytes.
inline std::uint64_t message_count(std::uint64_t n) { return n / kChunk + 1; }
inline std::uint64_t sealed_size(std::uint64_t n) {
  return kHeaderBytes + n + message_count(n) * kChunkOverhead;
}

// Plaintext at any offset, for the sealer. Reads [offset, offset + out.size()), which lies within
// the content.
using PlainRead = std::function<Status(std::uint64_t offset, std::span<std::uint8_t> out)>;

// One stream an offer serves, shared by every request for it: its fixed header (the same sealed
// bytes on every request, so a browser can resume with Range) and the sealer states at every
// kCheckpointEvery-th chunk met so far, so that a request starting in the middle seals at most
// that many chunks it does not send. The states are small (52 bytes per 4 MiB of content).
class SealedStream {
 public:
  static constexpr std::uint64_t kCheckpointEvery = 64;

  SealedStream(const StreamKey& key, std::uint64_t plain_size);
  std::uint64_t plain_size() const { return plain_size_; }
  std::uint64_t size() const { return sealed_size(plain_size_); }
  const StreamHeader& header() const { return header_; }

  // The state at the start of the latest remembered chunk at or before `chunk`, and its number.
  std::pair<std::uint64_t, StreamState> checkpoint(std::uint64_t chunk) const;
  void remember(std::uint64_t chunk, const StreamState& state);

 private:
  std::uint64_t plain_size_;
  StreamHeader header_{};
  mutable std::mutex mutex_;
  std::vector<StreamState> checkpoints_;  // [k] is the state before chunk k * kCheckpointEvery
};

// One reader of a sealed stream (a response): seals chunk by chunk from its plaintext reader and
// hands out the sealed bytes at any offset, cheapest when read in order.
class SealedReader {
 public:
  SealedReader(std::shared_ptr<SealedStream> stream, PlainRead plain);
  // Copies the sealed bytes at [offset, offset + out.size()) (clamped to the stream's end) into
  // `out`; returns how many.
  Result<std::size_t> read(std::uint64_t offset, std::span<std::uint8_t> out);
  // Plaintext bytes whose sealed chunk this reader has produced, counted once per chunk.
  std::uint64_t plain_done() const { return plain_done_; }

 private:
  Status seal_chunk(std::uint64_t chunk);

  std::shared_ptr<SealedStream> stream_;
  PlainRead plain_;
  Bytes plain_buf_, sealed_buf_;
  std::uint64_t have_ = UINT64_MAX;  // the chunk in sealed_buf_
  std::uint64_t next_ = UINT64_MAX;  // the chunk state_ seals next
  StreamState state_{};
  std::uint64_t plain_done_ = 0;
};

// Opens a sealed stream as it arrives, for content a browser sends: bytes in any pieces, whole
// messages out. The plaintext length is known beforehand, so every message's length is too.
class StreamOpener {
 public:
  // `plain_size` bytes are expected after `header`.
  StreamOpener(const StreamKey& key, const StreamHeader& header, std::uint64_t plain_size);
  // Takes the next sealed bytes (the header excluded); each whole message opened goes to `sink`.
  // Seal "the content was altered on the way" for a message that does not open, a FINAL tag
  // before the end or none at the end; Seal "more bytes than announced" past the end.
  Status feed(ByteView sealed, const std::function<Status(ByteView plain)>& sink);
  bool done() const { return next_message_ == message_count(plain_size_); }
  // Bytes of the sealed stream (after the header) taken in whole messages.
  std::uint64_t sealed_taken() const;
  // Drops bytes of a message not yet whole (a request that broke off in the middle of one).
  void drop_partial() { pending_.clear(); }

 private:
  std::size_t message_len(std::uint64_t index) const;

  std::uint64_t plain_size_;
  StreamState state_{};
  std::uint64_t next_message_ = 0;
  Bytes pending_, plain_;
};

// A whole stream of one message, as the page sends small control messages (header and one FINAL
// message): the plaintext, or Seal "the content was altered on the way".
Result<Bytes> open_single(const StreamKey& key, ByteView sealed);
// The other way, for tests and for the listing the server sends.
Result<Bytes> seal_single(const StreamKey& key, ByteView plain);

}  // namespace quillmere::browser
