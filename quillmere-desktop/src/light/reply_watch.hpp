#pragma once
// The sender's eye on the receiving screen: this computer's camera at a low rate and a reader
// that looks for one large code (the receiver's reply) in each frame it takes.

#include <chrono>
#include <memory>
#include <vector>

#include "quillmere/bytes.hpp"
#include "quillmere/luma.hpp"
#include "quillmere/qrread.hpp"

namespace quillmere::desktop {

class ReplyWatch {
 public:
  virtual ~ReplyWatch() = default;
  // The codes read since the last call, oldest first; never waits.
  virtual std::vector<Bytes> codes() = 0;
};

// Camera frames per second the watch takes: a reply changes at most twice a second.
inline constexpr std::chrono::milliseconds kReplyWatchPace{200};

// The real watch: the camera named by QUILLMERE_CAMERA, paced, and a reader thread. Nothing when
// the camera or the thread cannot start.
std::unique_ptr<ReplyWatch> start_camera_reply_watch();

// One frame's read for a lone large code, cheap enough to run beside the codes on screen: the
// first reader on a copy at its working size, then at the frame's own size when that found none.
Payloads read_reply_code(const quillmere::YFrame& frame);

}  // namespace quillmere::desktop
