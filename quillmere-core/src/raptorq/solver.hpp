#pragma once
// Inactivation decoding of the constraint system A * C = D (RFC 6330 section 5.4.2) for one
// source block: the encoder uses it to find the intermediate symbols from the source symbols,
// the decoder from whatever encoding symbols it received.

#include <cstdint>
#include <span>

#include "raptorq/code_params.hpp"
#include "raptorq/symbols.hpp"

namespace quillmere::raptorq {

struct SolveStats {
  std::uint32_t inactive = 0;  // columns solved densely (P plus those inactivated)
};

// `symbols[i]` is the encoding symbol with internal symbol ID `isis[i]` (only read). On success
// `out` (L rows) holds the intermediate symbols and the result is true; false when the symbols
// given do not determine them yet.
bool solve(const CodeParams& cp, std::span<const std::uint32_t> isis,
           std::span<const std::uint8_t* const> symbols, SymbolBuffer& out,
           SolveStats* stats = nullptr);

// Encoding symbol with internal ID `isi` from the intermediate symbols (LTEnc).
void lt_encode(const CodeParams& cp, const SymbolBuffer& intermediate, std::uint32_t isi,
               std::uint8_t* dst);

}  // namespace quillmere::raptorq
