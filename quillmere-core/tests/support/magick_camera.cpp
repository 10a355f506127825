/*
 * Films shown frames with ImageMagick. Each luma frame is written as a PGM; a convert command
 * frames it in a light margin and a dark bezel, warps it in perspective into a camera-sized
 * picture, then blurs it, adjusts gamma, adds noise and saves a JPEG. Each JPEG is read back as an
 * MJPEG camera frame. The constructor draws one shift, one roll and a set of corner jitters from
 * the seed, so every frame a camera films lands in the same place. film wraps film_files in a
 * fresh temporary folder that is removed on both success and failure.
 */
#include "magick_camera.hpp"

#include <fmt/format.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>

#include "shell.hpp"

namespace quillmere::testsupport {

namespace fs = std::filesystem;

namespace {

constexpr double kPi = 3.14159265358979323846;
// Frames per ImageMagick process: it holds a batch in memory at 16 bits per channel.
constexpr std::size_t kBatch = 12;
// Pixels per module of the frames the sender shows.
constexpr double kShownModulePx = 4;

void write_pgm(const YFrame& f, const fs::path& path) {
  std::ofstream out(path, std::ios::binary);
  // Binary PGM: a P5 header with the size and 255, then one byte of luma per pixel.
  out << "P5\n" << f.width << ' ' << f.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(f.luma.data()),
            static_cast<std::streamsize>(f.luma.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

YFrame read_jpeg_as_camera_frame(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const Bytes jpeg((std::istreambuf_iterator<char>(in)), {});
  auto frame =
      camera_to_luma(PixelFormat::Mjpeg, jpeg, MagickCamera::kWidth, MagickCamera::kHeight);
  if (!frame) throw std::runtime_error(path.string() + ": " + frame.error());
  return std::move(*frame);
}

std::string quoted(const fs::path& p) {
  return "'" + p.string() + "'";  // the tests' own temporary paths: no quotes inside
}

}  // namespace

FilmStrength film_strength(std::string_view name) {
  // mild is the default FilmStrength; an unknown name throws.
  if (name == "mild") return {};
  if (name == "moderate") return {3.3, 0.04, 2, 1.0, 0.5, 0.85, 10, 90, 70};
  if (name == "strong") return {3.0, 0.06, 3, 1.1, 0.7, 0.8, 15, 85, 60};
  throw std::invalid_argument("unknown film strength " + std::string(name));
}

MagickCamera::MagickCamera(FilmStrength strength, std::uint64_t seed) : s_(strength), seed_(seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(-1, 1);
  shift_x_ = unit(rng);
  shift_y_ = unit(rng);
  roll_ = unit(rng) * s_.roll_deg * kPi / 180;
  for (auto& c : jitter_) {
    c[0] = unit(rng) * s_.tilt;
    c[1] = unit(rng) * s_.tilt;
  }
}

std::vector<fs::path> MagickCamera::film_files(const std::vector<YFrame>& shown,
                                               const fs::path& dir) {
  std::vector<fs::path> shots;
  if (shown.empty()) return shots;
  fs::create_directories(dir);
  const double w = shown[0].width, h = shown[0].height;
  // The screen around the codes: the window's light margin, then the dark bezel.
  const auto margin = static_cast<std::uint32_t>(std::max(w, h) / 16);
  const auto bezel = static_cast<std::uint32_t>(std::max(w, h) / 20);
  const double off = margin + bezel;
  // Where the corners of the codes land in the camera frame.
  const double scale = std::min(s_.module_px / kShownModulePx, 0.95 * std::min(kWidth / w, kHeight / h));
  const double cx = kWidth / 2.0 + shift_x_ * (kWidth - scale * w) / 8;
  // The centre moves by up to an eighth of the spare room, in the direction drawn in the
  // constructor.
  const double cy = kHeight / 2.0 + shift_y_ * (kHeight - scale * h) / 8;
  const double corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  std::string points;
  for (int i = 0; i < 4; ++i) {
    const double dx = (corners[i][0] - 0.5 + jitter_[i][0]) * scale * w;
    const double dy = (corners[i][1] - 0.5 + jitter_[i][1]) * scale * h;
    // Each pair maps a corner of the codes in the bordered picture to its jittered place, rolled
    // about the centre.
    points += fmt::format("{:.2f},{:.2f} {:.2f},{:.2f} ", off + corners[i][0] * w,
                          off + corners[i][1] * h, cx + dx * std::cos(roll_) - dy * std::sin(roll_),
                          cy + dx * std::sin(roll_) + dy * std::cos(roll_));
  }
  const std::string ops = fmt::format(
      "-bordercolor 'gray(245)' -border {} -bordercolor 'gray(20)' -border {} +level {}%,{}% "
      "-virtual-pixel background -background 'gray(80)' -define distort:viewport={}x{}+0+0 "
      "-distort Perspective '{}' -blur 0x{} -gamma {} -attenuate {} +noise Gaussian "
      "-type TrueColor -sampling-factor 2x2 -quality {}",
      margin, bezel, s_.black, s_.white, kWidth, kHeight, points, s_.blur, s_.gamma, s_.noise,
      s_.jpeg_quality);

  // Batches of frames, two ImageMagick processes at a time.
  std::string script;
  for (std::size_t first = 0; first < shown.size(); first += kBatch) {
    std::string inputs;
    for (std::size_t i = first; i < std::min(shown.size(), first + kBatch); ++i) {
      const fs::path in = dir / fmt::format("shown-{:04}.pgm", i);
      write_pgm(shown[i], in);
      inputs += quoted(in) + " ";
      shots.push_back(dir / fmt::format("shot-{:04}.jpg", i));
    }
    // -scene numbers the outputs from first, so they match the shot paths pushed above.
    script +=
        fmt::format("convert -limit thread 1 -seed {} {} {} -scene {} {} & ",
                    seed_ * 7919 + batches_++, inputs, ops, first, quoted(dir / "shot-%04d.jpg"));
    // A wait after every second batch keeps at most two processes running at once.
    if ((first / kBatch) % 2 == 1) script += "wait; ";
  }
  script += "wait";
  const CommandRun run = run_command(script, true);
  for (std::size_t i = 0; i < shown.size(); ++i)
    fs::remove(dir / fmt::format("shown-{:04}.pgm", i));
  for (const auto& s : shots) {
    // A missing shot throws, carrying the command's output.
    if (!fs::exists(s))
      throw std::runtime_error("ImageMagick did not film " + s.string() + ": " + run.out);
  }
  return shots;
}

std::vector<YFrame> MagickCamera::film(const std::vector<YFrame>& shown) {
  // mkdtemp fills in the Xs, so each call films in a folder of its own.
  char name[] = "/tmp/qm-magick-XXXXXX";
  if (mkdtemp(name) == nullptr) throw std::runtime_error("no temporary folder");
  const fs::path dir(name);
  std::vector<YFrame> frames;
  try {
    for (const auto& path : film_files(shown, dir))
      frames.push_back(read_jpeg_as_camera_frame(path));
  } catch (...) {
    fs::remove_all(dir);
    throw;
  }
  fs::remove_all(dir);
  return frames;
}

}  // namespace quillmere::testsupport
