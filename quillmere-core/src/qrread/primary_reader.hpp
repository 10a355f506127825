#pragma once
// The first reader's variants that only the pipeline uses.

#include <cstdint>

#include "quillmere/qrread.hpp"

namespace quillmere::qrread_detail {

// The first reader on this one size only, without the reader's own reduced copies of large
// images (a third of the size and smaller). The pipeline chooses its scales itself: the working
// image is already the size meant for the expected codes, and a frame read at its own size after
// its shrunk working image would only repeat that work at a lower resolution in those copies.
void decode_at_own_size(ByteView image, std::uint32_t w, std::uint32_t h, Payloads& out);

}  // namespace quillmere::qrread_detail
