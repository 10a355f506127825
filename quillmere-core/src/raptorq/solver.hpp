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

// `work` holds S + H + isis.size() rows: S and H zero rows (LDPC, HDPC constraints), then the
// symbol of each internal symbol ID in `isis`, in that order. It is overwritten. On success
// `out` (L rows of the same width) holds the intermediate symbols and the result is true; false
// when the rows received do not determine them yet.
bool solve(const CodeParams& cp, std::span<const std::uint32_t> isis, SymbolBuffer& work,
           SymbolBuffer& out, SolveStats* stats = nullptr);

// Encoding symbol with internal ID `isi` from the intermediate symbols (LTEnc).
void lt_encode(const CodeParams& cp, const SymbolBuffer& intermediate, std::uint32_t isi,
               std::uint8_t* dst);

}  // namespace quillmere::raptorq
