#pragma once
// Reads one camera's frames in turn. While the camera is steady a stream's codes stay where they
// were, so each frame is read first where the previous frame's codes were found, at the frame's
// own resolution and on both cores. Those places are all it keeps; the reading itself is the
// pipeline's (decode_packed_luma_seen). One reader per camera, used from one thread at a time.

#include <cstdint>

#include "quillmere/qrread.hpp"

namespace quillmere {

class CameraCodeReader {
 public:
  // As decode_qr_from_luma_grid, for the next frame of this camera.
  Payloads read(std::uint32_t width, std::uint32_t height, std::uint32_t stride, ByteView luma,
                std::uint8_t columns, std::uint8_t rows);

  // Where the codes of the last frame that gave any were found.
  const CodePlaces& places() const { return places_; }
  // Forgets them: the next frame is read as if it were the first.
  void forget() { places_ = {}; }

 private:
  CodePlaces places_;
};

}  // namespace quillmere
