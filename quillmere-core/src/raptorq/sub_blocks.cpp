/*
 * Converts between a block's byte layout and its symbol rows. for_each_sub_symbol walks every
 * sub-symbol in block order, and both conversions run through it: block_to_symbols copies block
 * bytes into the rows, and append_block copies them back out. With one sub-block, symbol i is
 * simply bytes [i*T, (i+1)*T).
 */
#include "raptorq/sub_blocks.hpp"

#include <algorithm>
#include <cstring>

namespace quillmere::raptorq {

namespace {

// Calls fn(symbol, position in symbol, offset in block, length) for every sub-symbol.
template <typename Fn>
void for_each_sub_symbol(const Oti& oti, std::uint32_t k, Fn&& fn) {
  const std::size_t t = oti.symbol_size;
  if (oti.sub_blocks <= 1) {
    for (std::uint32_t i = 0; i < k; ++i) fn(i, 0, std::size_t{i} * t, t);
    return;
  }
  // The first count_large sub-blocks get size_large alignment units, the rest size_small. With
  // sizes 2 and 1, count 1, alignment 4 and K = 3, sub-block 0 places 8-byte pieces at offsets 0,
  // 8 and 16 (pos 0), and sub-block 1 places 4-byte pieces at 24, 28 and 32 (pos 8).
  const auto part = Partition::of(oti.symbol_size / oti.alignment, oti.sub_blocks);
  std::size_t offset = 0, pos = 0;
  for (std::uint32_t j = 0; j < oti.sub_blocks; ++j) {
    const std::size_t size =
        std::size_t{j < part.count_large ? part.size_large : part.size_small} * oti.alignment;
    for (std::uint32_t i = 0; i < k; ++i) fn(i, pos, offset + std::size_t{i} * size, size);
    offset += size * k;
    pos += size;
  }
}

}  // namespace

void block_to_symbols(const Oti& oti, std::uint32_t k, ByteView block, SymbolBuffer& symbols) {
  for_each_sub_symbol(
      oti, k, [&](std::uint32_t i, std::size_t pos, std::size_t off, std::size_t len) {
        std::uint8_t* dst = symbols.row(i) + pos;
        // A sub-symbol past the end of the block gets have = 0 and is all zero padding.
        const std::size_t have = off < block.size() ? std::min(len, block.size() - off) : 0;
        if (have) std::memcpy(dst, block.data() + off, have);
        if (have < len) std::memset(dst + have, 0, len - have);
      });
}

void append_block(const Oti& oti, std::span<const std::uint8_t* const> symbols, std::size_t len,
                  Bytes& out) {
  const std::size_t end = out.size() + len;
  const auto k = static_cast<std::uint32_t>(symbols.size());
  // Sub-symbols in block order: sub-block by sub-block, each symbol's piece in turn.
  for_each_sub_symbol(oti, k, [&](std::uint32_t i, std::size_t pos, std::size_t, std::size_t n) {
    // Room falls to zero once len bytes are appended, and every later sub-symbol is skipped.
    const std::size_t room = end - out.size();
    if (room == 0) return;
    out.insert(out.end(), symbols[i] + pos, symbols[i] + pos + std::min(n, room));
  });
}

}  // namespace quillmere::raptorq
