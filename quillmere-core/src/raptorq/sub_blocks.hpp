#pragma once
// Sub-blocks (RFC 6330 section 4.4.1.2): a block of K symbols is cut into N sub-blocks of K
// sub-symbols each, and symbol i joins sub-symbol i of every sub-block. Symbol operations are
// byte-wise, so coding whole symbols codes every sub-block at once; only this byte layout
// differs from plain consecutive symbols.

#include <cstdint>
#include <span>

#include "quillmere/bytes.hpp"
#include "quillmere/raptorq.hpp"
#include "raptorq/symbols.hpp"

namespace quillmere::raptorq {

// Fills rows [0, K) of `symbols` from the block's bytes (zero padding past their end).
void block_to_symbols(const Oti& oti, std::uint32_t k, ByteView block, SymbolBuffer& symbols);
// Appends the first `len` bytes of the block whose K source symbols are `symbols[0..K)`.
void append_block(const Oti& oti, std::span<const std::uint8_t* const> symbols, std::size_t len,
                  Bytes& out);

}  // namespace quillmere::raptorq
