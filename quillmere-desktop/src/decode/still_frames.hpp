#pragma once
// How the receive screen's reader reads each frame: as one camera's frames in turn, each read
// first where the previous frame's codes were (the core's CameraCodeReader). A camera never gives
// the same picture twice, so a picture that stays the same (a picture file replayed as camera
// frames, a printed page scanned once) has no camera behind it to give the codes another chance:
// once it has stayed for half a second it is read whole, for every code it holds, without the
// camera's time budget. A page holds more codes than the grid its header announces, and the
// camera read stops at those.

#include <chrono>
#include <functional>

#include "quillmere/camera_reader.hpp"
#include "quillmere/hash.hpp"
#include "quillmere/luma.hpp"
#include "quillmere/qrread.hpp"

namespace quillmere::desktop::decode {

struct GridHint;

class FrameReader {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr auto kStillAfter = std::chrono::milliseconds(500);

  explicit FrameReader(Clock clock = std::chrono::steady_clock::now) : clock_(std::move(clock)) {}

  Payloads operator()(const quillmere::YFrame& frame, GridHint grid);

 private:
  Clock clock_;
  quillmere::Digest last_{};
  std::chrono::steady_clock::time_point since_{};
  bool read_whole_ = false;  // the current picture has had its whole read
  quillmere::CameraCodeReader camera_;
};

}  // namespace quillmere::desktop::decode
