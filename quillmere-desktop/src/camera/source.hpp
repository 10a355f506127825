#pragma once
// Where camera frames come from: a real device or one of the test sources that let the receive
// path run on machines without a camera. The camera thread owns its source for the whole capture.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "quillmere/bytes.hpp"
#include "quillmere/luma.hpp"

namespace quillmere::desktop::camera {

// One captured picture in the pixel format the source delivered, rows tightly packed.
struct CapturedFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelFormat format = PixelFormat::Rgb;
  Bytes bytes;
};

using SourceStatus = std::expected<void, std::string>;
using FrameResult = std::expected<CapturedFrame, std::string>;

class CameraSource {
 public:
  virtual ~CameraSource() = default;
  // Opens the device and starts it delivering; the text says why it could not.
  virtual SourceStatus open() = 0;
  // Waits for the next frame (about one frame time at most); the text says why none came.
  virtual FrameResult next_frame() = 0;
};

// A region of an X display to grab; an empty display name means the application's own.
struct X11Target {
  std::string display;
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
};

// Parses "[DISPLAY/]X,Y,W,H".
std::expected<X11Target, std::string> parse_x11_target(std::string_view text);

// The source named by a QUILLMERE_CAMERA value: empty for the first V4L2 camera, "frames:DIR"
// or "x11:[DISPLAY/]X,Y,W,H". A value that names nothing gives a source whose open fails.
std::unique_ptr<CameraSource> make_camera_source(std::string_view setting);

std::unique_ptr<CameraSource> make_v4l2_source(std::string device_path);
std::unique_ptr<CameraSource> make_frames_source(std::filesystem::path dir);
std::unique_ptr<CameraSource> make_x11_source(X11Target target);

// Keeps the synthetic sources at a steady camera-like rate.
class FramePacer {
 public:
  explicit FramePacer(std::chrono::nanoseconds period) : period_(period) {}
  // Sleeps until the next frame is due.
  void wait();

 private:
  std::chrono::nanoseconds period_;
  std::chrono::steady_clock::time_point next_{};
};

inline constexpr auto kSyntheticFramePeriod = std::chrono::nanoseconds(1'000'000'000 / 30);

}  // namespace quillmere::desktop::camera
