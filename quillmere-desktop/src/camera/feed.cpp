#include "camera/feed.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include "system/threads.hpp"

namespace quillmere::desktop::camera {

namespace {

constexpr auto kRetryPause = std::chrono::milliseconds(30);

AppError camera_error(std::string text) {
  return {AppError::Kind::Camera, std::move(text)};
}

}  // namespace

std::expected<void, AppError> run_capture(CameraSource& source, Channel<quillmere::YFrame>& frames,
                                          Channel<StopMsg>& stop, std::chrono::milliseconds pace) {
  if (auto opened = source.open(); !opened) return std::unexpected(camera_error(opened.error()));
  for (;;) {
    if (stop.try_recv() || stop.closed()) return {};
    auto frame = source.next_frame();
    if (!frame) {
      // Waiting on the stop channel doubles as the pause, so a stop is seen at once.
      if (stop.recv_for(kRetryPause) || stop.closed()) return {};
      continue;
    }
    auto luma = camera_to_luma(frame->format, frame->bytes, frame->width, frame->height);
    if (!luma) continue;  // an undecodable frame is skipped; the next may be fine
    frames.try_send(std::move(*luma));
    // A paced camera rests between frames, still seeing a stop at once.
    if (pace.count() > 0 && (stop.recv_for(pace) || stop.closed())) return {};
  }
}

std::expected<std::unique_ptr<CameraFeed>, AppError> CameraFeed::start() {
  // Read here, on the caller's thread: the environment is not safe to read beside setenv.
  const char* setting = std::getenv("QUILLMERE_CAMERA");
  std::string name = setting ? setting : "";
  return start([name] { return make_camera_source(name); });
}

std::expected<std::unique_ptr<CameraFeed>, AppError> CameraFeed::start_paced(
    std::chrono::milliseconds pace) {
  const char* setting = std::getenv("QUILLMERE_CAMERA");
  std::string name = setting ? setting : "";
  return start([name] { return make_camera_source(name); }, pace);
}

std::expected<std::unique_ptr<CameraFeed>, AppError> CameraFeed::start(SourceFactory make_source) {
  return start(std::move(make_source), std::chrono::milliseconds{0});
}

std::expected<std::unique_ptr<CameraFeed>, AppError> CameraFeed::start(
    SourceFactory make_source, std::chrono::milliseconds pace) {
  std::unique_ptr<CameraFeed> feed(new CameraFeed());
  feed->frames_ = Channel<quillmere::YFrame>::make(kFrameChannelCapacity);
  feed->stop_ = Channel<StopMsg>::make(1);
  try {
    feed->thread_ = std::thread(
        [frames = feed->frames_, stop = feed->stop_, make_source = std::move(make_source), pace] {
          system::name_this_thread(pace.count() > 0 ? "quillmere-watch" : "quillmere-camera");
          // A paced feed watches beside the codes on screen: it takes what the drawing leaves.
          if (pace.count() > 0) system::lower_this_thread_priority();
          std::expected<void, AppError> result = [&]() -> std::expected<void, AppError> {
            try {
              auto source = make_source();
              if (!source) return std::unexpected(camera_error("no camera source"));
              return run_capture(*source, *frames, *stop, pace);
            } catch (const std::exception& e) {
              return std::unexpected(camera_error(e.what()));
            }
          }();
          // Nothing else of the camera is ever shown; this line is how a missing camera is
          // diagnosed.
          if (!result) std::fprintf(stderr, "%s\n", result.error().display().c_str());
          frames->close();
        });
  } catch (const std::system_error& e) {
    return std::unexpected(camera_error(e.code().message()));
  }
  return feed;
}

CameraFeed::~CameraFeed() {
  // With one sender and capacity 1 there is always room; closing also tells the thread to stop.
  stop_->try_send(StopMsg{});
  stop_->close();
  if (thread_.joinable()) thread_.join();
}

std::optional<quillmere::YFrame> CameraFeed::latest() {
  std::optional<quillmere::YFrame> newest;
  while (auto frame = frames_->try_recv()) newest = std::move(frame);
  return newest;
}

}  // namespace quillmere::desktop::camera
