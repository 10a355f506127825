/*
 * Reads each frame with the camera reader, hashing the frame's size and luma to tell whether the
 * picture changed. Once the same digest has lasted kStillAfter, one frame gets a whole read by
 * decode_still_picture, and later frames go back to the camera reader.
 */
#include "decode/still_frames.hpp"

#include "decode/decode.hpp"

namespace quillmere::desktop::decode {

Payloads FrameReader::operator()(const quillmere::YFrame& frame, GridHint grid) {
  // The size is part of the picture: the digest covers only the luma.
  quillmere::Blake3 h;
  const std::uint32_t dims[2] = {frame.width, frame.height};
  h.update(ByteView(reinterpret_cast<const std::uint8_t*>(dims), sizeof dims));
  h.update(frame.luma);
  const quillmere::Digest digest = h.finalize();
  const auto now = clock_();
  if (digest != last_) {
    last_ = digest;
    since_ = now;
    read_whole_ = false;
  } else if (!read_whole_ && now - since_ >= kStillAfter) {
    read_whole_ = true;
    return decode_still_picture(frame.luma, frame.width, frame.height);
  }
  return camera_.read(frame.width, frame.height, frame.width, frame.luma, grid.columns, grid.rows);
}

}  // namespace quillmere::desktop::decode
