#pragma once
// The live camera while the receive screen is open: a thread pulls frames from the source,
// reduces each to luma and offers it to a two-frame channel; the interface thread takes only the
// newest. Dropping the feed stops the thread and waits for it.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "camera/source.hpp"
#include "error.hpp"
#include "quillmere/channel.hpp"
#include "quillmere/luma.hpp"

namespace quillmere::desktop::camera {

// Frames that may wait for the interface; newer ones are dropped while it is full.
inline constexpr std::size_t kFrameChannelCapacity = 2;

struct StopMsg {};

class CameraFeed {
 public:
  // Builds the source on the camera thread, so a slow device never holds up the caller.
  using SourceFactory = std::function<std::unique_ptr<CameraSource>()>;

  // The source named by QUILLMERE_CAMERA (the first V4L2 camera when unset). Returns at once;
  // the only error is a thread that cannot be started.
  static std::expected<std::unique_ptr<CameraFeed>, AppError> start();
  static std::expected<std::unique_ptr<CameraFeed>, AppError> start(SourceFactory make_source);
  // The same at a low rate: at most one frame every `pace` (a watch for one large code needs no
  // more, and leaves the processor to what the screen shows). A paced camera's thread runs at a
  // lower priority than the interface's, so it never holds up the frames drawn.
  static std::expected<std::unique_ptr<CameraFeed>, AppError> start_paced(
      std::chrono::milliseconds pace);
  static std::expected<std::unique_ptr<CameraFeed>, AppError> start(SourceFactory make_source,
                                                                    std::chrono::milliseconds pace);

  ~CameraFeed();
  CameraFeed(const CameraFeed&) = delete;
  CameraFeed& operator=(const CameraFeed&) = delete;

  // Takes every waiting frame and returns the newest, or nothing when none waits.
  std::optional<quillmere::YFrame> latest();

 private:
  CameraFeed() = default;

  std::shared_ptr<Channel<quillmere::YFrame>> frames_;
  std::shared_ptr<Channel<StopMsg>> stop_;
  std::thread thread_;
};

// The camera thread's body: opens the source, then captures until a stop message arrives (or the
// stop channel is closed). Returns the camera error when the source cannot be opened.
std::expected<void, AppError> run_capture(CameraSource& source, Channel<quillmere::YFrame>& frames,
                                          Channel<StopMsg>& stop,
                                          std::chrono::milliseconds pace = {});

}  // namespace quillmere::desktop::camera
