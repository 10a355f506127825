// Sealing and opening the chunked streams a browser reads and writes.
//
// libsodium's secretstream folds each message's tag into the state for the next one, so the
// state before a message depends on every message before it in its stream. Content is therefore
// sealed in segments that are streams of their own: a reader that starts in the middle (a
// browser resuming with Range) starts from its segment's first state, and a page opens several
// segments at once.

#include "quillmere/browser/sealed.hpp"

#include <algorithm>
#include <cstring>
#include <tuple>

namespace quillmere::browser {

namespace {

// The two contexts keep the keys derived from the link key apart from those derived from a stream
// key, so a stream id and a segment index with the same number give different keys.
constexpr char kKdfContext[crypto_kdf_CONTEXTBYTES + 1] = "QMbrowse";
constexpr char kSegmentContext[crypto_kdf_CONTEXTBYTES + 1] = "QMsegmnt";
constexpr std::uint8_t kTagMessage = crypto_secretstream_xchacha20poly1305_TAG_MESSAGE;
constexpr std::uint8_t kTagFinal = crypto_secretstream_xchacha20poly1305_TAG_FINAL;

// Every failed authentication, wrong tag or wrong length reports this same error.
Error altered() {
  return err::Seal{"the content was altered on the way"};
}

bool sodium_ready() {
  // A function-local static runs sodium_init once, even when several threads arrive at the same
  // time.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

// Each stream id gives its own key under the one link key, so two streams never share a key.
StreamKey derive_stream_key(std::span<const std::uint8_t, 32> link_key, std::uint64_t id) {
  sodium_ready();
  StreamKey out{};
  crypto_kdf_derive_from_key(out.data(), out.size(), id, kKdfContext, link_key.data());
  return out;
}

// Each segment gets its own key from its stream's key, and its secretstream starts fresh from that
// key and its header.
StreamKey derive_segment_key(const StreamKey& stream_key, std::uint64_t index) {
  sodium_ready();
  StreamKey out{};
  crypto_kdf_derive_from_key(out.data(), out.size(), index, kSegmentContext, stream_key.data());
  return out;
}

SealedStream::SealedStream(const StreamKey& key, std::uint64_t plain_size)
    : key_(key), plain_size_(plain_size) {
  sodium_ready();
}

// The key is derived before the lock is taken, so only the header bookkeeping is serialised. The
// vectors grow to j + 1 on the first request for segment j.
std::pair<StreamHeader, StreamState> SealedStream::segment_start(std::uint64_t j) {
  const StreamKey key = derive_segment_key(key_, j);
  std::lock_guard lock(mutex_);
  if (j >= made_.size()) {
    made_.resize(j + 1, false);
    headers_.resize(j + 1);
  }
  StreamState state{};
  if (!made_[j]) {
    // The first reader of a segment picks its header at random; every later one uses it.
    crypto_secretstream_xchacha20poly1305_init_push(&state, headers_[j].data(), key.data());
    made_[j] = true;
  } else {
    // The state a header leads to is the same for pushing and pulling: libsodium derives both
    // from the key and the header alone.
    crypto_secretstream_xchacha20poly1305_init_pull(&state, headers_[j].data(), key.data());
  }
  // Both are returned by value, so each reader advances a state of its own.
  return {headers_[j], state};
}

SealedReader::SealedReader(std::shared_ptr<SealedStream> stream, PlainRead plain)
    : stream_(std::move(stream)),
      plain_(std::move(plain)),
      plain_buf_(kChunk),
      sealed_buf_(kSealedChunk) {}

// A state only moves forward, so the segment restarts at message 0 when the segment changes or the
// wanted message lies behind next_. Every message from next_ up to the wanted one is then sealed
// again, because each state depends on all messages before it. After message 5, asking for 7 seals
// 6 and 7; asking for 2 seals 0, 1 and 2 again.
Status SealedReader::seal_message(std::uint64_t segment, std::uint64_t message) {
  const std::uint64_t n = stream_->plain_size();
  const std::uint64_t len = segment_plain(n, segment), last = message_count(len) - 1;
  if (segment_ != segment || next_ > message) {
    std::tie(header_, state_) = stream_->segment_start(segment);
    segment_ = segment;
    next_ = 0;
  }
  for (; next_ <= message; ++next_) {
    const std::uint64_t from = next_ * kChunk;
    // Only the segment's last message can be shorter than kChunk, and it alone gets the final tag.
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, len - from));
    if (auto ok = plain_(segment * kSegment + from, std::span(plain_buf_).first(size)); !ok)
      return ok;
    crypto_secretstream_xchacha20poly1305_push(&state_, sealed_buf_.data(), nullptr,
                                               plain_buf_.data(), size, nullptr, 0,
                                               next_ == last ? kTagFinal : kTagMessage);
  }
  // have_ numbers messages across the whole stream, so read can tell whether sealed_buf_ already
  // holds the message it needs.
  have_ = segment * kSegmentChunks + message;
  return {};
}

Result<std::size_t> SealedReader::read(std::uint64_t offset, std::span<std::uint8_t> out) {
  const std::uint64_t total = stream_->size();
  if (offset >= total) return 0;
  // The output is cut to what remains of the stream, so done never passes the stream's end.
  out = out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), total - offset)));
  const std::uint64_t n = stream_->plain_size();
  std::size_t done = 0;
  while (done < out.size()) {
    const std::uint64_t at = offset + done;
    // Each segment of the sealed stream is its header followed by its messages, each kSealedChunk
    // long except possibly the last, so an offset splits into a segment, a message and a position
    // inside it.
    const std::uint64_t segment = at / kSealedSegment, within = at % kSealedSegment;
    if (within < kHeaderBytes) {
      // Header bytes need the segment's header, so reaching them loads that segment's starting
      // state and resets next_.
      if (segment_ != segment) {
        std::tie(header_, state_) = stream_->segment_start(segment);
        segment_ = segment;
        next_ = 0;
      }
      const auto k = std::min<std::size_t>(out.size() - done, kHeaderBytes - within);
      std::memcpy(out.data() + done, header_.data() + within, k);
      done += k;
      continue;
    }
    const std::uint64_t message = (within - kHeaderBytes) / kSealedChunk;
    const auto in_message = static_cast<std::size_t>((within - kHeaderBytes) % kSealedChunk);
    // A read that continues inside the same message copies from sealed_buf_ without sealing again.
    if (have_ != segment * kSegmentChunks + message)
      if (auto ok = seal_message(segment, message); !ok) return fail(ok.error());
    const std::uint64_t len = segment_plain(n, segment);
    // The last message of a segment holds only what remains of it, plus the same overhead.
    const auto message_len = static_cast<std::size_t>(
        std::min<std::uint64_t>(kChunk, len - message * kChunk) + kChunkOverhead);
    const std::size_t k = std::min(out.size() - done, message_len - in_message);
    std::memcpy(out.data() + done, sealed_buf_.data() + in_message, k);
    done += k;
  }
  return done;
}

StreamOpener::StreamOpener(const StreamKey& key, const StreamHeader& header,
                           std::uint64_t plain_size)
    : plain_size_(plain_size) {
  sodium_ready();
  crypto_secretstream_xchacha20poly1305_init_pull(&state_, header.data(), key.data());
}

std::size_t StreamOpener::message_len(std::uint64_t index) const {
  const std::uint64_t count = message_count(plain_size_);
  // Every message but the last is full; the last carries what is left after the full ones.
  if (index + 1 < count) return kSealedChunk;
  return static_cast<std::size_t>(plain_size_ - (count - 1) * kChunk) + kChunkOverhead;
}

std::uint64_t StreamOpener::sealed_taken() const {
  // Once all messages are open this is the whole sealed length without the header; before that it
  // counts only whole opened messages, never the bytes waiting in pending_.
  if (done()) return plain_size_ + message_count(plain_size_) * kChunkOverhead;
  return next_message_ * kSealedChunk;
}

// Pieces may split messages anywhere: bytes gather in pending_ across calls until a message is
// complete, and only then is it opened and passed to sink.
Status StreamOpener::feed(ByteView sealed, const std::function<Status(ByteView)>& sink) {
  const std::uint64_t count = message_count(plain_size_);
  while (!sealed.empty()) {
    // Bytes after the last announced message are refused.
    if (next_message_ >= count) return fail(err::Seal{"more bytes than announced"});
    const std::size_t want = message_len(next_message_);
    const std::size_t take = std::min(want - pending_.size(), sealed.size());
    pending_.insert(pending_.end(), sealed.begin(),
                    sealed.begin() + static_cast<std::ptrdiff_t>(take));
    sealed = sealed.subspan(take);
    // A partial message waits for the next call.
    if (pending_.size() < want) break;
    plain_.resize(want - kChunkOverhead);
    unsigned long long plain_len = 0;
    unsigned char tag = 0;
    if (crypto_secretstream_xchacha20poly1305_pull(&state_, plain_.data(), &plain_len, &tag,
                                                   pending_.data(), pending_.size(), nullptr,
                                                   0) != 0)
      return fail(altered());
    const bool last = next_message_ + 1 == count;
    // The final tag must come exactly on the last message and nowhere else, so a stream cut short
    // at a message boundary never reports done.
    if (tag != (last ? kTagFinal : kTagMessage)) return fail(altered());
    pending_.clear();
    ++next_message_;
    // A failure from sink stops the feed and is returned as it is.
    if (auto ok = sink(ByteView(plain_).first(static_cast<std::size_t>(plain_len))); !ok) return ok;
  }
  return {};
}

Result<Bytes> open_single(const StreamKey& key, ByteView sealed) {
  // A single message is the header, at most one full chunk and the overhead, so any size outside
  // these bounds cannot be valid.
  if (sealed.size() < kHeaderBytes + kChunkOverhead || sealed.size() > kHeaderBytes + kSealedChunk)
    return fail(altered());
  StreamHeader header{};
  std::memcpy(header.data(), sealed.data(), kHeaderBytes);
  // The plaintext size follows from the total: the header and one message's overhead are
  // subtracted.
  const std::uint64_t n = sealed.size() - kHeaderBytes - kChunkOverhead;
  StreamOpener opener(key, header, n);
  Bytes out;
  auto ok = opener.feed(sealed.subspan(kHeaderBytes), [&](ByteView plain) -> Status {
    out.assign(plain.begin(), plain.end());
    return {};
  });
  if (!ok) return fail(ok.error());
  // A complete message is required; feed alone would accept a short input and wait for more.
  if (!opener.done()) return fail(altered());
  return out;
}

Result<Bytes> seal_single(const StreamKey& key, ByteView plain) {
  // Only one chunk fits in a single message, which is what open_single expects.
  if (plain.size() > kChunk) return fail(err::Seal{"message too long"});
  sodium_ready();
  Bytes out(kHeaderBytes + plain.size() + kChunkOverhead);
  StreamState state{};
  crypto_secretstream_xchacha20poly1305_init_push(&state, out.data(), key.data());
  crypto_secretstream_xchacha20poly1305_push(&state, out.data() + kHeaderBytes, nullptr,
                                             plain.data(), plain.size(), nullptr, 0, kTagFinal);
  // The push state is wiped once the message is sealed.
  sodium_memzero(&state, sizeof state);
  return out;
}

}  // namespace quillmere::browser
