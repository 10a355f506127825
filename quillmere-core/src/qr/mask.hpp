#pragma once
// Mask selection for an encoded QR symbol, by the ISO/IEC 18004 penalty rules: the same choice
// the QR library makes when asked to pick the mask itself, but evaluated on a flat byte matrix,
// which is several times faster than the library's own evaluation.

#include <cstdint>
#include <vector>

#include "quillmere/qr.hpp"

namespace quillmere::qr_detail {

// `modules` (size x size, row by row, 1 = dark) holds a symbol encoded with mask 0 and its
// format bits. Rewrites it with the mask of lowest penalty (lowest number on ties) and that
// mask's format bits; returns the mask chosen.
int apply_best_mask(std::vector<std::uint8_t>& modules, int version, QrEcc ecc);

// The penalty score of a finished symbol.
long penalty_score(const std::vector<std::uint8_t>& modules, int size);

}  // namespace quillmere::qr_detail
