// Sealing and opening the chunked streams a browser reads and writes.
//
// libsodium's secretstream folds each message's tag into the state for the next one, so the
// state before chunk k depends on every chunk before it. A reader that starts in the middle
// (a browser resuming with Range) therefore starts from the latest checkpoint at or before its
// chunk and seals forward from there without sending.

#include "quillmere/browser/sealed.hpp"

#include <algorithm>
#include <cstring>

namespace quillmere::browser {

namespace {

constexpr char kKdfContext[crypto_kdf_CONTEXTBYTES + 1] = "QMbrowse";
constexpr std::uint8_t kTagMessage = crypto_secretstream_xchacha20poly1305_TAG_MESSAGE;
constexpr std::uint8_t kTagFinal = crypto_secretstream_xchacha20poly1305_TAG_FINAL;

Error altered() { return err::Seal{"the content was altered on the way"}; }

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

StreamKey derive_stream_key(std::span<const std::uint8_t, 32> link_key, std::uint64_t id) {
  sodium_ready();
  StreamKey out{};
  crypto_kdf_derive_from_key(out.data(), out.size(), id, kKdfContext, link_key.data());
  return out;
}

SealedStream::SealedStream(const StreamKey& key, std::uint64_t plain_size)
    : plain_size_(plain_size) {
  sodium_ready();
  StreamState first{};
  crypto_secretstream_xchacha20poly1305_init_push(&first, header_.data(), key.data());
  checkpoints_.push_back(first);
}

std::pair<std::uint64_t, StreamState> SealedStream::checkpoint(std::uint64_t chunk) const {
  std::lock_guard lock(mutex_);
  const std::uint64_t k = std::min<std::uint64_t>(chunk / kCheckpointEvery, checkpoints_.size() - 1);
  return {k * kCheckpointEvery, checkpoints_[k]};
}

void SealedStream::remember(std::uint64_t chunk, const StreamState& state) {
  if (chunk % kCheckpointEvery != 0) return;
  std::lock_guard lock(mutex_);
  // Only the next one: checkpoints are made in order by whichever reader gets there first.
  if (chunk / kCheckpointEvery == checkpoints_.size()) checkpoints_.push_back(state);
}

SealedReader::SealedReader(std::shared_ptr<SealedStream> stream, PlainRead plain)
    : stream_(std::move(stream)), plain_(std::move(plain)), plain_buf_(kChunk), sealed_buf_(kSealedChunk) {}

Status SealedReader::seal_chunk(std::uint64_t chunk) {
  const std::uint64_t n = stream_->plain_size();
  const std::uint64_t last = message_count(n) - 1;
  if (next_ == UINT64_MAX || next_ > chunk || chunk - next_ > SealedStream::kCheckpointEvery) {
    auto [at, state] = stream_->checkpoint(chunk);
    if (next_ == UINT64_MAX || next_ > chunk || at > next_) {
      next_ = at;
      state_ = state;
    }
  }
  for (; next_ <= chunk; ++next_) {
    const std::uint64_t from = next_ * kChunk;
    const auto len = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, n - from));
    if (auto ok = plain_(from, std::span(plain_buf_).first(len)); !ok) return ok;
    const std::uint8_t tag = next_ == last ? kTagFinal : kTagMessage;
    unsigned long long out_len = 0;
    crypto_secretstream_xchacha20poly1305_push(&state_, sealed_buf_.data(), &out_len,
                                               plain_buf_.data(), len, nullptr, 0, tag);
    if (next_ == chunk) plain_done_ += len;
    stream_->remember(next_ + 1, state_);
  }
  have_ = chunk;
  return {};
}

Result<std::size_t> SealedReader::read(std::uint64_t offset, std::span<std::uint8_t> out) {
  const std::uint64_t total = stream_->size();
  if (offset >= total) return 0;
  out = out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), total - offset)));
  std::size_t done = 0;
  while (done < out.size()) {
    const std::uint64_t at = offset + done;
    if (at < kHeaderBytes) {
      const auto n = std::min<std::size_t>(out.size() - done, kHeaderBytes - at);
      std::memcpy(out.data() + done, stream_->header().data() + at, n);
      done += n;
      continue;
    }
    const std::uint64_t chunk = (at - kHeaderBytes) / kSealedChunk;
    const auto within = static_cast<std::size_t>((at - kHeaderBytes) % kSealedChunk);
    if (have_ != chunk)
      if (auto ok = seal_chunk(chunk); !ok) return fail(ok.error());
    const std::uint64_t chunk_plain =
        std::min<std::uint64_t>(kChunk, stream_->plain_size() - chunk * kChunk);
    const auto chunk_len = static_cast<std::size_t>(chunk_plain + kChunkOverhead);
    const std::size_t n = std::min(out.size() - done, chunk_len - within);
    std::memcpy(out.data() + done, sealed_buf_.data() + within, n);
    done += n;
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
  if (index + 1 < message_count(plain_size_)) return kSealedChunk;
  return static_cast<std::size_t>(plain_size_ % kChunk) + kChunkOverhead;
}

std::uint64_t StreamOpener::sealed_taken() const {
  if (done()) return sealed_size(plain_size_) - kHeaderBytes;
  return next_message_ * kSealedChunk;
}

Status StreamOpener::feed(ByteView sealed, const std::function<Status(ByteView)>& sink) {
  const std::uint64_t count = message_count(plain_size_);
  while (!sealed.empty()) {
    if (next_message_ >= count) return fail(err::Seal{"more bytes than announced"});
    const std::size_t want = message_len(next_message_);
    const std::size_t take = std::min(want - pending_.size(), sealed.size());
    pending_.insert(pending_.end(), sealed.begin(), sealed.begin() + static_cast<std::ptrdiff_t>(take));
    sealed = sealed.subspan(take);
    if (pending_.size() < want) break;
    plain_.resize(want - kChunkOverhead);
    unsigned long long plain_len = 0;
    unsigned char tag = 0;
    if (crypto_secretstream_xchacha20poly1305_pull(&state_, plain_.data(), &plain_len, &tag,
                                                   pending_.data(), pending_.size(), nullptr,
                                                   0) != 0)
      return fail(altered());
    const bool last = next_message_ + 1 == count;
    if (tag != (last ? kTagFinal : kTagMessage)) return fail(altered());
    pending_.clear();
    ++next_message_;
    if (auto ok = sink(ByteView(plain_).first(static_cast<std::size_t>(plain_len))); !ok)
      return ok;
  }
  return {};
}

Result<Bytes> open_single(const StreamKey& key, ByteView sealed) {
  if (sealed.size() < kHeaderBytes + kChunkOverhead || sealed.size() > kHeaderBytes + kSealedChunk)
    return fail(altered());
  StreamHeader header{};
  std::memcpy(header.data(), sealed.data(), kHeaderBytes);
  const std::uint64_t n = sealed.size() - kHeaderBytes - kChunkOverhead;
  if (n >= kChunk) return fail(altered());
  StreamOpener opener(key, header, n);
  Bytes out;
  auto ok = opener.feed(sealed.subspan(kHeaderBytes), [&](ByteView plain) -> Status {
    out.assign(plain.begin(), plain.end());
    return {};
  });
  if (!ok) return fail(ok.error());
  if (!opener.done()) return fail(altered());
  return out;
}

Result<Bytes> seal_single(const StreamKey& key, ByteView plain) {
  if (plain.size() >= kChunk) return fail(err::Seal{"message too long"});
  sodium_ready();
  Bytes out(kHeaderBytes + plain.size() + kChunkOverhead);
  StreamState state{};
  crypto_secretstream_xchacha20poly1305_init_push(&state, out.data(), key.data());
  crypto_secretstream_xchacha20poly1305_push(&state, out.data() + kHeaderBytes, nullptr,
                                             plain.data(), plain.size(), nullptr, 0, kTagFinal);
  sodium_memzero(&state, sizeof state);
  return out;
}

}  // namespace quillmere::browser
