#pragma once
// A V4L2 camera: format negotiation and mmap streaming over a thin ioctl layer, so negotiation
// and capture can be checked against a scripted device on machines without a camera.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "camera/source.hpp"

namespace quillmere::desktop::camera {

// The device calls the camera needs. Each returns 0 or an errno value.
class V4l2Io {
 public:
  virtual ~V4l2Io() = default;
  virtual int xioctl(unsigned long request, void* arg) = 0;
  virtual void* map(std::size_t length, std::uint32_t offset) = 0;  // nullptr on failure
  virtual void unmap(void* addr, std::size_t length) = 0;
  // Waits until a buffer can be dequeued; false on timeout or error.
  virtual bool wait_readable(int timeout_ms) = 0;
};

// Opens a device node (non-blocking) as the real layer.
std::expected<std::unique_ptr<V4l2Io>, std::string> open_v4l2_device(const std::string& path);

// One capture mode the device offers in a pixel format we accept; fps 0 when it does not say.
struct V4l2Mode {
  std::uint32_t fourcc = 0;
  std::uint32_t width = 0, height = 0;
  std::uint32_t interval_num = 0, interval_den = 0;  // seconds per frame, as a fraction

  double fps() const { return interval_num ? double(interval_den) / interval_num : 0.0; }
  bool operator==(const V4l2Mode&) const = default;
};

// The two requests, tried in this order.
enum class FormatRequest {
  Closest,          // the motion JPEG mode nearest to 1920 x 1080 at 30 frames per second
  HighestFrameRate  // the fastest mode, larger pictures breaking ties
};

// The format the device agreed to.
struct V4l2Format {
  PixelFormat format = PixelFormat::Mjpeg;
  std::uint32_t fourcc = 0;
  std::uint32_t width = 0, height = 0;
  std::uint32_t bytes_per_line = 0;
};

// Our pixel format for a V4L2 fourcc, or nothing for one we cannot convert.
std::optional<PixelFormat> accepted_fourcc(std::uint32_t fourcc);
// Every mode in an accepted format, from the device's format, size and interval lists.
std::vector<V4l2Mode> list_modes(V4l2Io& io);
std::optional<V4l2Mode> choose_mode(const std::vector<V4l2Mode>& modes, FormatRequest request);
// Sets the mode (and its frame rate, when known); fails when the device refuses or substitutes a
// pixel format we cannot convert.
std::expected<V4l2Format, std::string> apply_mode(V4l2Io& io, const V4l2Mode& mode);
// The closest request, then the highest frame rate.
std::expected<V4l2Format, std::string> negotiate(V4l2Io& io);

// A source over an already opened layer (tests), or over a device path opened at `open`.
std::unique_ptr<CameraSource> make_v4l2_source(std::unique_ptr<V4l2Io> io);

}  // namespace quillmere::desktop::camera
