#pragma once
// Sub-blocks (RFC 6330 section 4.4.1.2): a block of K symbols is cut into N sub-blocks of K
// sub-symbols each, and symbol i joins sub-symbol i of every sub-block. Symbol operations are
// byte-wise, so coding whole symbols codes every sub-block at once; only this byte layout
// differs from plain consecutive symbols.

#include <cstdint>

#include "quillmere/bytes.hpp"
#include "quillmere/raptorq.hpp"
#include "raptorq/symbols.hpp"

namespace quillmere::raptorq {

// Fills rows [0, K) of `symbols` from the block's bytes (zero padding past their end).
void block_to_symbols(const Oti& oti, std::uint32_t k, ByteView block, SymbolBuffer& symbols);
// Writes the first `len` bytes of the block held by the K source symbols in `symbols`.
void symbols_to_block(const Oti& oti, std::uint32_t k, const SymbolBuffer& symbols,
                      std::uint8_t* dst, std::size_t len);

}  // namespace quillmere::raptorq
