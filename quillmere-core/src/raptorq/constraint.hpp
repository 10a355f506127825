#pragma once
// The rows of the constraint matrix A (RFC 6330 section 5.3.3): the sparse LDPC rows, the LT row
// of an internal symbol ID and the structure of the HDPC rows.

#include <cstdint>
#include <vector>

#include "raptorq/code_params.hpp"

namespace quillmere::raptorq {

// Columns of intermediate symbols that sum to encoding symbol X (LTEnc, section 5.3.5.3).
// Appends to `cols`; the columns are distinct.
void lt_columns(const CodeParams& cp, std::uint32_t x, std::vector<std::uint32_t>& cols);

// The S LDPC rows as column lists: row r of the result is constraint row r of A.
std::vector<std::vector<std::uint32_t>> ldpc_rows(const CodeParams& cp);

// HDPC rows are MT * GAMMA (section 5.3.3.3). For column j < K'+S-1 of MT, the two rows
// holding a 1; column K'+S-1 holds alpha^h in row h.
struct MtPair {
  std::uint32_t first, second;
};
MtPair hdpc_mt_rows(const CodeParams& cp, std::uint32_t j);

}  // namespace quillmere::raptorq
