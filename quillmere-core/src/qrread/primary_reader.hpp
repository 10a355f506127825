#pragma once
// The first reader's variants that only the pipeline uses.

#include <cstddef>
#include <cstdint>

#include "quillmere/qrread.hpp"

namespace quillmere::qrread_detail {

// The first reader on a whole image where `expected` codes are sought. It stops once it has read
// that many different symbols, which spares it its reduced copies of a large image (a third of
// the size and smaller) when the image itself gave them all; 0 sets no such limit. With
// `reduced_copies` off it reads the image at its own size only.
void decode_whole(ByteView image, std::uint32_t w, std::uint32_t h, bool reduced_copies,
                  std::size_t expected, Payloads& out);

}  // namespace quillmere::qrread_detail
