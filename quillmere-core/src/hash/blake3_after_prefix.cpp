// Hashing after a prefix: the chunks that hold no prefix byte are hashed as they come, merged
// into whole aligned subtrees (none of which can be the root, since chunk 0 holds the prefix),
// and the tree is closed once the prefix's chunks are known.

#include <algorithm>
#include <bit>
#include <cstring>

#include "hash/blake3_impl.hpp"
#include "quillmere/hash_after_prefix.hpp"

namespace quillmere {

using namespace blake3_detail;

Blake3AfterPrefix::Blake3AfterPrefix(std::uint64_t prefix_len)
    : prefix_len_(prefix_len),
      head_len_((kChunkLen - prefix_len % kChunkLen) % kChunkLen),
      next_chunk_((prefix_len + kChunkLen - 1) / kChunkLen) {}

void Blake3AfterPrefix::push(Subtree s) {
  stack_.push_back(s);
  // Two siblings of one aligned subtree become their parent.
  while (stack_.size() >= 2) {
    Subtree& left = stack_[stack_.size() - 2];
    const Subtree& right = stack_.back();
    if (left.chunks != right.chunks || left.start % (2 * left.chunks) != 0) break;
    std::uint8_t block[kBlockLen];
    std::memcpy(block, left.cv.data(), kOutLen);
    std::memcpy(block + kOutLen, right.cv.data(), kOutLen);
    output_chaining_value(parent_output(block, kIv, 0), left.cv.data());
    left.chunks *= 2;
    stack_.pop_back();
  }
}

// Whole chunks at next_chunk_, as the largest aligned subtrees the input allows.
void Blake3AfterPrefix::absorb(const std::uint8_t* in, std::size_t len) {
  const Backend& be = backend(best_path());
  while (len >= kChunkLen) {
    std::size_t subtree_len = std::bit_floor(len);
    while (((subtree_len - 1) & (next_chunk_ * kChunkLen)) != 0) subtree_len /= 2;
    const std::uint64_t chunks = subtree_len / kChunkLen;
    if (chunks == 1) {
      Subtree s{next_chunk_, 1, {}};
      output_chaining_value(chunk_output(kIv, 0, in, kChunkLen, next_chunk_), s.cv.data());
      push(s);
    } else {
      std::uint8_t pair[2 * kOutLen];
      compress_subtree_to_parent_node(be, in, subtree_len, kIv, next_chunk_, 0, pair);
      Subtree left{next_chunk_, chunks / 2, {}}, right{next_chunk_ + chunks / 2, chunks / 2, {}};
      std::memcpy(left.cv.data(), pair, kOutLen);
      std::memcpy(right.cv.data(), pair + kOutLen, kOutLen);
      push(left);
      push(right);
    }
    next_chunk_ += chunks;
    in += subtree_len;
    len -= subtree_len;
  }
}

void Blake3AfterPrefix::update(ByteView data) {
  const std::uint8_t* in = data.data();
  std::size_t len = data.size();
  // First the bytes that complete the prefix's last chunk: they are hashed with it at the end.
  if (head_.size() < head_len_) {
    const std::size_t take = std::min(head_len_ - head_.size(), len);
    head_.insert(head_.end(), in, in + take);
    in += take;
    len -= take;
  }
  if (len == 0) return;
  if (!partial_.empty()) {
    const std::size_t take = std::min(kChunkLen - partial_.size(), len);
    partial_.insert(partial_.end(), in, in + take);
    in += take;
    len -= take;
    if (partial_.size() < kChunkLen) return;
    absorb(partial_.data(), kChunkLen);
    partial_.clear();
  }
  const std::size_t whole = len / kChunkLen * kChunkLen;
  absorb(in, whole);
  partial_.assign(in + whole, in + len);
}

Digest Blake3AfterPrefix::finalize(ByteView prefix) const {
  // Everything fits in the prefix's chunks (or there is no more than one chunk): plainly.
  if (partial_.empty() && stack_.empty()) {
    Blake3 h;
    h.update(prefix);
    h.update(head_);
    return h.finalize();
  }
  // The whole input is prefix + head (the first `first` chunks), then the stack, then partial_.
  Bytes first(prefix.begin(), prefix.end());
  first.insert(first.end(), head_.begin(), head_.end());
  const std::uint64_t first_chunks = first.size() / kChunkLen;  // whole: more input follows
  std::vector<Subtree> all;
  all.reserve(first_chunks + stack_.size() + 1);
  for (std::uint64_t c = 0; c < first_chunks; ++c) {
    Subtree s{c, 1, {}};
    output_chaining_value(chunk_output(kIv, 0, first.data() + c * kChunkLen, kChunkLen, c),
                          s.cv.data());
    all.push_back(s);
  }
  all.insert(all.end(), stack_.begin(), stack_.end());
  if (!partial_.empty()) {
    Subtree s{next_chunk_, 1, {}};
    output_chaining_value(chunk_output(kIv, 0, partial_.data(), partial_.size(), next_chunk_),
                          s.cv.data());
    all.push_back(s);
  }
  const std::uint64_t total = all.back().start + all.back().chunks;

  // The tree over [start, start + chunks): a known subtree, or the parent of its left part (the
  // largest power of two of chunks short of all) and the rest.
  auto node = [&](auto& self, std::uint64_t start, std::uint64_t chunks) -> Output {
    const std::uint64_t left = std::bit_floor(chunks - 1);
    auto cv_of = [&](std::uint64_t s, std::uint64_t n, std::uint8_t* out) {
      auto known = std::lower_bound(all.begin(), all.end(), s,
                                    [](const Subtree& t, std::uint64_t v) { return t.start < v; });
      if (known != all.end() && known->start == s && known->chunks == n) {
        std::memcpy(out, known->cv.data(), kOutLen);
        return;
      }
      output_chaining_value(self(self, s, n), out);
    };
    std::uint8_t block[kBlockLen];
    cv_of(start, left, block);
    cv_of(start + left, chunks - left, block + kOutLen);
    return parent_output(block, kIv, 0);
  };
  Digest d;
  output_root_bytes(node(node, 0, total), d.data(), d.size());
  return d;
}

}  // namespace quillmere
