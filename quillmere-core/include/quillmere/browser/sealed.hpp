#pragma once
// Content on its way to or from a browser, sealed with libsodium's secretstream
// (XChaCha20-Poly1305) in fixed chunks, so that the other side notices a chunk reordered,
// dropped, cut short, altered or added. Every stream of an offer has its own key, derived from
// the link's key and the stream's number, so no stream's chunks can pass for another's.
//
// What the server sends is cut into segments of kSegmentChunks chunks (4 MiB), each sealed as a
// secretstream of its own under a key derived from the stream's key and the segment's number:
// its 24-byte header, then its messages, every one holding kChunk bytes but the last, which is
// tagged FINAL and holds the rest (maybe nothing, for empty content). A page opens the segments
// on several cores at once, and the server starts at any segment without sealing what lies
// before it. A segment out of place does not open under the key of its place; a segment cut
// short lacks its FINAL message; the number of segments follows from the content's size.
//
// What a page sends (an upload) is one secretstream laid out as one segment of any length: a
// header, then messages of kChunk bytes, the last (FINAL) holding the rest.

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
// The key of segment `index` of a stream: crypto_kdf with the context "QMsegmnt".
StreamKey derive_segment_key(const StreamKey& stream_key, std::uint64_t index);

// Messages of one secretstream of n bytes: full chunks, the last one FINAL (one empty message
// for no bytes).
inline std::uint64_t message_count(std::uint64_t n) {
  return n == 0 ? 1 : (n + kChunk - 1) / kChunk;
}

// The segments of content the server sends.
inline constexpr std::uint64_t kSegmentChunks = 64;
inline constexpr std::uint64_t kSegment = kSegmentChunks * kChunk;  // plaintext
inline constexpr std::uint64_t kSealedSegment = kHeaderBytes + kSegmentChunks * kSealedChunk;
inline std::uint64_t segment_count(std::uint64_t n) {
  return n == 0 ? 1 : (n + kSegment - 1) / kSegment;
}
// Plaintext bytes of segment j.
inline std::uint64_t segment_plain(std::uint64_t n, std::uint64_t j) {
  return j + 1 < segment_count(n) ? kSegment : n - j * kSegment;
}
// The sealed length of n bytes of content.
inline std::uint64_t sealed_size(std::uint64_t n) {
  const std::uint64_t last = segment_count(n) - 1, len = segment_plain(n, last);
  return last * kSealedSegment + kHeaderBytes + len + message_count(len) * kChunkOverhead;
}

// Plaintext at any offset, for the sealer. Reads [offset, offset + out.size()), which lies within
// the content.
using PlainRead = std::function<Status(std::uint64_t offset, std::span<std::uint8_t> out)>;

// One stream an offer serves, shared by every request for it: each segment's header, made once
// when the segment is first read, so that every request gets the same sealed bytes and a browser
// can resume with Range. 24 bytes per 4 MiB of content.
class SealedStream {
 public:
  SealedStream(const StreamKey& key, std::uint64_t plain_size);
  std::uint64_t plain_size() const { return plain_size_; }
  std::uint64_t size() const { return sealed_size(plain_size_); }

  // The header of segment j and the sealer's state at its first message.
  std::pair<StreamHeader, StreamState> segment_start(std::uint64_t j);

 private:
  StreamKey key_;
  std::uint64_t plain_size_;
  std::mutex mutex_;
  std::vector<StreamHeader> headers_;
  std::vector<bool> made_;
};

// One reader of a sealed stream (a response): seals chunk by chunk from its plaintext reader and
// hands out the sealed bytes at any offset, cheapest when read in order; a start in the middle
// of a segment seals at most the chunks of that segment before it, unsent.
class SealedReader {
 public:
  SealedReader(std::shared_ptr<SealedStream> stream, PlainRead plain);
  // Copies the sealed bytes at [offset, offset + out.size()) (clamped to the stream's end) into
  // `out`; returns how many.
  Result<std::size_t> read(std::uint64_t offset, std::span<std::uint8_t> out);

 private:
  Status seal_message(std::uint64_t segment, std::uint64_t message);

  std::shared_ptr<SealedStream> stream_;
  PlainRead plain_;
  Bytes plain_buf_, sealed_buf_;
  std::uint64_t segment_ = UINT64_MAX;  // the segment state_ belongs to
  std::uint64_t next_ = 0;              // the message state_ seals next
  std::uint64_t have_ = UINT64_MAX;     // the message in sealed_buf_, as segment * 64 + message
  StreamHeader header_{};
  StreamState state_{};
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
