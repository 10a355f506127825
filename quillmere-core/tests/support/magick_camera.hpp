#pragma once
// A second camera channel for tests and benchmarks, independent of our own simulator: the frames
// the sender shows are filmed by ImageMagick, in another process. The screen's window margin and
// dark bezel around the codes, a perspective view, lens blur, the screen's reduced contrast,
// gamma, sensor noise, and a 1280 x 720 JPEG as a webcam sends it.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "quillmere/luma.hpp"

namespace quillmere::testsupport {

struct FilmStrength {
  double module_px = 4.3;  // camera pixels per module (the codes fit the frame at most)
  double tilt = 0.02;   // largest corner displacement, as a share of the codes' size
  double roll_deg = 1;  // largest in-plane turn
  double blur = 0.5;    // Gaussian sigma in camera pixels
  double noise = 0.3;   // ImageMagick's noise attenuation
  double gamma = 0.9;   // below 1 darkens the middle tones
  double black = 5, white = 95;  // percent of full scale that shown black and white reach
  int jpeg_quality = 85;
};

// The strengths of the channel, from the mildest.
inline constexpr std::string_view kFilmStrengths[] = {"mild", "moderate", "strong"};
FilmStrength film_strength(std::string_view name);

class MagickCamera {
 public:
  static constexpr std::uint32_t kWidth = 1280, kHeight = 720;

  // A camera placed once, from the seed, before a screen; every shot keeps that placement.
  MagickCamera(FilmStrength strength, std::uint64_t seed);

  // One shot of each shown frame (luma of the code area as the send screen draws it, 4 pixels per
  // module; all of one size), written as `dir`/shot-NNNN.jpg in order. Two ImageMagick processes share the work.
  std::vector<std::filesystem::path> film_files(const std::vector<YFrame>& shown,
                                                const std::filesystem::path& dir);
  // The same shots as camera frames: each JPEG through the camera's motion-JPEG conversion.
  std::vector<YFrame> film(const std::vector<YFrame>& shown);

 private:
  FilmStrength s_;
  std::uint64_t seed_;
  std::uint64_t batches_ = 0;  // ImageMagick's noise seed differs for every batch
  double shift_x_, shift_y_, roll_;
  double jitter_[4][2];
};

}  // namespace quillmere::testsupport
