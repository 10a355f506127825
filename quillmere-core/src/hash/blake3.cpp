// The incremental hasher and the one-shot helpers built on it.

#include <sodium.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "hash/blake3_impl.hpp"
#include "quillmere/hash.hpp"

namespace quillmere {

using namespace blake3_detail;

namespace {

void key_words(const std::uint8_t* bytes, std::array<std::uint32_t, 8>& words) {
  for (int i = 0; i < 8; ++i) words[i] = load_le<std::uint32_t>(bytes + 4 * i);
}

}  // namespace

void blake3_detail::Access::set_path(Blake3& hasher, Path path) {
  hasher.path_ = static_cast<std::uint8_t>(path_available(path) ? path : Path::kPortable);
}

void blake3_detail::Access::merge_stack(Blake3& h, std::uint64_t total_chunks) {
  std::size_t keep = static_cast<std::size_t>(std::popcount(total_chunks));
  while (h.stack_len_ > keep) {
    std::uint8_t* pair = h.stack_.data() + (h.stack_len_ - 2) * kOutLen;
    Output parent = parent_output(pair, h.key_.data(), h.flags_);
    output_chaining_value(parent, pair);
    --h.stack_len_;
  }
}

void blake3_detail::Access::push_cv(Blake3& h, const std::uint8_t cv[kOutLen],
                                    std::uint64_t chunk_counter) {
  // Merging first (not after) keeps the newest CV unmerged: it may be the root's child.
  merge_stack(h, chunk_counter);
  std::memcpy(h.stack_.data() + h.stack_len_ * kOutLen, cv, kOutLen);
  ++h.stack_len_;
}

Blake3::Blake3() : path_(static_cast<std::uint8_t>(best_path())) {
  std::copy(std::begin(kIv), std::end(kIv), key_.begin());
}

Blake3::~Blake3() {
  if (flags_ & (kKeyedHash | kDeriveKeyMaterial)) {
    sodium_memzero(key_.data(), sizeof key_);
    sodium_memzero(stack_.data(), sizeof stack_);
    sodium_memzero(buf_.data(), sizeof buf_);
  }
}

Blake3 Blake3::keyed(const std::array<std::uint8_t, 32>& key) {
  Blake3 h;
  key_words(key.data(), h.key_);
  h.flags_ = kKeyedHash;
  return h;
}

Blake3 Blake3::derive_key(std::string_view context) {
  Blake3 ctx;
  ctx.flags_ = kDeriveKeyContext;
  ctx.update(as_bytes(context));
  Digest context_key = ctx.finalize();
  Blake3 h;
  key_words(context_key.data(), h.key_);
  h.flags_ = kDeriveKeyMaterial;
  return h;
}

void Blake3::update(ByteView data) {
  // Nothing to add; an empty span may also carry a null pointer, which memcpy must not see.
  if (data.empty()) return;
  const Backend& be = backend(static_cast<Path>(path_));
  const std::uint8_t* in = data.data();
  std::size_t len = data.size();

  if (buf_len_ > 0) {
    std::size_t take = std::min(kChunkLen - buf_len_, len);
    std::memcpy(buf_.data() + buf_len_, in, take);
    buf_len_ += take;
    in += take;
    len -= take;
    if (len == 0) return;
    // More input follows, so the buffered chunk is complete and not the root.
    std::uint8_t cv[kOutLen];
    output_chaining_value(chunk_output(key_.data(), flags_, buf_.data(), kChunkLen, chunk_counter_),
                          cv);
    Access::push_cv(*this, cv, chunk_counter_);
    ++chunk_counter_;
    buf_len_ = 0;
  }

  // Whole subtrees straight from the input: the largest power of two of chunks that fits and
  // keeps the tree aligned. At least one byte is held back unless the subtree splits in two.
  while (len > kChunkLen) {
    std::size_t subtree_len = std::bit_floor(len);
    std::uint64_t count_so_far = chunk_counter_ * kChunkLen;
    while (((subtree_len - 1) & count_so_far) != 0) subtree_len /= 2;
    std::uint64_t subtree_chunks = subtree_len / kChunkLen;
    if (subtree_len <= kChunkLen) {
      std::uint8_t cv[kOutLen];
      output_chaining_value(chunk_output(key_.data(), flags_, in, subtree_len, chunk_counter_), cv);
      Access::push_cv(*this, cv, chunk_counter_);
    } else {
      std::uint8_t pair[2 * kOutLen];
      compress_subtree_to_parent_node(be, in, subtree_len, key_.data(), chunk_counter_, flags_,
                                      pair);
      Access::push_cv(*this, pair, chunk_counter_);
      Access::push_cv(*this, pair + kOutLen, chunk_counter_ + subtree_chunks / 2);
    }
    chunk_counter_ += subtree_chunks;
    in += subtree_len;
    len -= subtree_len;
  }

  if (len > 0) {
    std::memcpy(buf_.data(), in, len);
    buf_len_ = len;
    // With bytes in the open chunk, finalize() can fold the stack straight into the root.
    Access::merge_stack(*this, chunk_counter_);
  }
}

void Blake3::finalize(std::span<std::uint8_t> out) const {
  Output o;
  std::size_t remaining;
  if (stack_len_ == 0 || buf_len_ > 0) {
    o = chunk_output(key_.data(), flags_, buf_.data(), buf_len_, chunk_counter_);
    remaining = stack_len_;
  } else {
    // The input ended on a subtree boundary: the top two CVs are the root's children.
    remaining = stack_len_ - 2u;
    o = parent_output(stack_.data() + remaining * kOutLen, key_.data(), flags_);
  }
  while (remaining > 0) {
    --remaining;
    std::uint8_t block[kBlockLen];
    std::memcpy(block, stack_.data() + remaining * kOutLen, kOutLen);
    output_chaining_value(o, block + kOutLen);
    o = parent_output(block, key_.data(), flags_);
  }
  output_root_bytes(o, out.data(), out.size());
}

Digest Blake3::finalize() const {
  Digest d;
  finalize(d);
  return d;
}

Digest blake3_hash(ByteView data) {
  Blake3 h;
  h.update(data);
  return h.finalize();
}

std::string to_hex(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    s.push_back(kDigits[b >> 4]);
    s.push_back(kDigits[b & 15]);
  }
  return s;
}

std::string blake3_hex(ByteView data) {
  return to_hex(blake3_hash(data));
}

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

Result<Digest> parse_blake3_hex(std::string_view hex) {
  Digest d;
  if (hex.size() != 2 * d.size()) return invalid_pack("blake3 hex length");
  for (std::size_t i = 0; i < d.size(); ++i) {
    int hi = hex_value(hex[2 * i]);
    int lo = hex_value(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return invalid_pack("blake3 hex");
    d[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return d;
}

void blake3_keyed_hash(const std::array<std::uint8_t, 32>& key, ByteView data,
                       std::span<std::uint8_t> out) {
  Blake3 h = Blake3::keyed(key);
  h.update(data);
  h.finalize(out);
}

void blake3_derive_key(std::string_view context, ByteView key_material,
                       std::span<std::uint8_t> out) {
  Blake3 h = Blake3::derive_key(context);
  h.update(key_material);
  h.finalize(out);
}

}  // namespace quillmere
