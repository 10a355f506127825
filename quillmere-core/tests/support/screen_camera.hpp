#pragma once
// A screen-to-camera channel for tests and benchmarks: frames of codes shown on a screen at its
// refresh rate, filmed by a 1920 x 1080, 30 fps camera with the faults of a real one (scale and
// perspective, defocus, noise, exposure and gamma, motion blur, exposures spanning two displayed
// frames, motion-JPEG compression), delivered as luma through the camera conversions.

#include <cstdint>
#include <deque>
#include <random>
#include <string_view>
#include <vector>

#include "quillmere/luma.hpp"

namespace quillmere::testsupport {

struct ChannelPreset {
  double fill = 0.85;     // how much of the camera frame the codes fill (the tighter dimension)
  double tilt = 0.02;     // largest corner displacement, as a fraction of the screen size
  double roll_deg = 1.0;  // largest in-plane rotation
  double defocus = 0.6;   // Gaussian sigma in camera pixels
  double noise = 2.0;     // sensor noise, standard deviation in luma levels
  double black = 30, white = 220;  // levels that displayed black and white reach
  double gamma = 1.0;
  double motion_chance = 0.02;  // share of shots smeared by a hand movement
  double motion_px = 3;         // length of that smear in camera pixels
  double exposure_s = 1.0 / 120;
  int jpeg_quality = 90;
};

// "easy", "moderate" or "hard".
ChannelPreset channel_preset(std::string_view name);

struct ScreenSetup {
  std::uint32_t width = 1280, height = 800;  // physical pixels of the screen
  double refresh_hz = 60;
};

class ScreenCamera {
 public:
  static constexpr std::uint32_t kCameraWidth = 1920, kCameraHeight = 1080;
  static constexpr double kCameraFps = 30;

  ScreenCamera(ChannelPreset preset, ScreenSetup screen, std::uint64_t seed);

  // The sender shows `frame` (luma of the window's code area; RGBA through from_rgba) for
  // `vsyncs` display refreshes after whatever it showed before.
  void show(YFrame frame, std::uint32_t vsyncs);
  // Every camera shot whose exposure ended within what has been shown so far, oldest first.
  std::vector<YFrame> take_shots();

  // Films one still frame once (no timing): one shot with this camera's faults.
  YFrame film_still(const YFrame& frame);

 private:
  struct Shown {
    YFrame frame;
    double start, end;
  };
  YFrame shoot(const YFrame& content);

  ChannelPreset p_;
  ScreenSetup screen_;
  std::mt19937_64 rng_;
  std::deque<Shown> shown_;
  double shown_until_ = 0;
  double next_shot_ = 0;
  // The camera's placement, drawn once: where the codes sit in the frame and how it is turned.
  double shift_x_, shift_y_, roll_;
  double corner_jitter_[4][2];
  // Camera pixel -> screen pixel, for the size of the codes last filmed.
  std::uint32_t geometry_for_w_ = 0, geometry_for_h_ = 0;
  double homography_[9];
  double module_scale_ = 1;  // camera pixels per texel of the shown frame
};

// Packed RGB as a baseline JPEG (4:2:0) of the given quality, as a webcam sends it.
Bytes encode_jpeg_rgb(const Bytes& rgb, std::uint32_t width, std::uint32_t height, int quality);

// Luma of an RGBA image (alpha ignored) through the camera's RGB-to-luma step.
YFrame from_rgba(const Bytes& rgba, std::uint32_t width, std::uint32_t height);

}  // namespace quillmere::testsupport
