// Decoding a stored payload as it streams by: stored bytes pass straight on, zstd ones through a
// bounded output buffer; both hashed.

#include "quillmere/payload_decoder.hpp"

#include <zstd.h>

#include <new>

namespace quillmere {

namespace {

// Size of the reused decompression output buffer, 1 MiB.
constexpr std::size_t kOutStep = std::size_t{1} << 20;

ZSTD_DCtx* dctx_of(void* p) {
  return static_cast<ZSTD_DCtx*>(p);
}

}  // namespace

// A context is made only for zstd; if creation fails, feed() reports out of memory.
PayloadDecoder::PayloadDecoder(const Manifest& manifest, bool check_hash)
    : manifest_(manifest), check_hash_(check_hash) {
  if (manifest.codec == Codec::Zstd) dctx_ = ZSTD_createDCtx();
}

PayloadDecoder::~PayloadDecoder() {
  if (dctx_) ZSTD_freeDCtx(dctx_of(dctx_));
}

// `at` is the output offset of this piece, taken before produced_ grows. The bound check keeps the
// subtraction from underflowing.
Status PayloadDecoder::take(ByteView piece, const Output& out) {
  if (piece.size() > manifest_.uncompressed_len - produced_)
    return invalid_pack("decompress size mismatch");
  const std::uint64_t at = produced_;
  produced_ += piece.size();
  if (check_hash_) hasher_.update(piece);
  return out(at, piece);
}

// One stored piece may produce several calls to `out`, each with at most kOutStep bytes.
Status PayloadDecoder::feed(ByteView stored, const Output& out) try {
  if (manifest_.codec == Codec::None) return take(stored, out);
  if (!dctx_) return fail(err::Zstd{"out of memory"});
  if (out_.size() < kOutStep) out_.resize(kOutStep);
  ZSTD_inBuffer in{stored.data(), stored.size(), 0};
  // Until every input byte is taken and the decoder has nothing more to give for it.
  for (;;) {
    // out_ is reused each round because take() has already handed on the previous round's bytes.
    ZSTD_outBuffer o{out_.data(), out_.size(), 0};
    const std::size_t hint = ZSTD_decompressStream(dctx_of(dctx_), &o, &in);
    if (ZSTD_isError(hint)) return fail(err::Zstd{ZSTD_getErrorName(hint)});
    frame_done_ = hint == 0;
    if (o.pos > 0) {
      if (auto ok = take(ByteView(out_.data(), o.pos), out); !ok) return ok;
    }
    // A full output buffer may mean the decoder holds more output, so the loop goes on even when
    // all input is consumed.
    if (in.pos == in.size && o.pos < o.size) return {};
  }
} catch (const std::bad_alloc&) {
  return fail(io_error_errno(ENOMEM));
}

// Counts and hashes bytes without calling an output or checking the bound.
void PayloadDecoder::skip(ByteView kept) {
  produced_ += kept.size();
  if (check_hash_) hasher_.update(kept);
}

// Called after the last feed; an unfinished zstd frame is reported before the size and hash.
Status PayloadDecoder::finish() const {
  if (manifest_.codec == Codec::Zstd && !frame_done_)
    return invalid_pack("truncated compressed payload");
  if (produced_ != manifest_.uncompressed_len) return invalid_pack("decompress size mismatch");
  if (check_hash_ && to_hex(hasher_.finalize()) != manifest_.hash_blake3)
    return fail(err::HashMismatch{});
  return {};
}

}  // namespace quillmere
