/*
 * Simulates a camera filming the send screen. show lays frames on a timeline of whole vsync
 * periods. take_shots mixes every frame visible during each exposure, and shoot renders the mix
 * through a perspective homography. shoot then applies screen levels and gamma, defocus,
 * occasional motion blur and noise, and ends with a JPEG round trip through camera_to_luma. The
 * placement is drawn once from the seed. One RNG serves construction and every shot, so the order
 * of calls changes the output.
 */
#include "screen_camera.hpp"

#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include "qr_fixtures.hpp"

namespace quillmere::testsupport {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Both background levels go through the same level table as the content, so they take the preset's
// contrast and gamma.
constexpr std::uint8_t kBezel = 20;      // the room around the screen, as filmed
constexpr std::uint8_t kWindowBg = 245;  // the window around the codes

// Solves the 3 x 3 homography (h[8] = 1) taking the four `from` points to the four `to` points.
std::array<double, 9> homography(const double from[4][2], const double to[4][2]) {
  // Each point pair gives two linear equations in h0..h7, from u = (h0x+h1y+h2)/(h6x+h7y+1) and
  // the same for v with h3..h5. Column 8 holds the right-hand side.
  double a[8][9] = {};
  for (int i = 0; i < 4; ++i) {
    const double x = from[i][0], y = from[i][1], u = to[i][0], v = to[i][1];
    double r0[9] = {x, y, 1, 0, 0, 0, -u * x, -u * y, u};
    double r1[9] = {0, 0, 0, x, y, 1, -v * x, -v * y, v};
    std::copy(r0, r0 + 9, a[2 * i]);
    std::copy(r1, r1 + 9, a[2 * i + 1]);
  }
  // Gauss-Jordan elimination with partial pivoting. Afterwards each row i has only a[i][i] left
  // among the first eight columns. A zero pivot appears if three of the points are collinear.
  for (int c = 0; c < 8; ++c) {
    int piv = c;
    for (int r = c + 1; r < 8; ++r) {
      if (std::abs(a[r][c]) > std::abs(a[piv][c])) piv = r;
    }
    std::swap(a[c], a[piv]);
    for (int r = 0; r < 8; ++r) {
      if (r == c) continue;
      const double f = a[r][c] / a[c][c];
      for (int k = c; k < 9; ++k) a[r][k] -= f * a[c][k];
    }
  }
  std::array<double, 9> h{};
  for (int i = 0; i < 8; ++i) h[static_cast<std::size_t>(i)] = a[i][8] / a[i][i];
  h[8] = 1;
  return h;
}

// Box blur of len taps along one axis, covering offsets -len/2 to len-len/2-1, so len 4 spans
// -2..1. Edges are clamped, and len below 2 does nothing.
void box_along(std::vector<float>& img, int w, int h, int len, bool horizontal) {
  if (len < 2) return;
  std::vector<float> out(img.size());
  const int half = len / 2;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      float acc = 0;
      for (int i = -half; i < len - half; ++i) {
        const int sx = horizontal ? std::clamp(x + i, 0, w - 1) : x;
        const int sy = horizontal ? y : std::clamp(y + i, 0, h - 1);
        acc += img[static_cast<std::size_t>(sy * w + sx)];
      }
      out[static_cast<std::size_t>(y * w + x)] = acc / static_cast<float>(len);
    }
  }
  img.swap(out);
}

void gaussian_inplace(std::vector<float>& img, int w, int h, double sigma) {
  // The kernel reaches 2.5 sigma, and a sigma up to 0.05 is skipped. The vertical pass adds whole
  // rows at a time.
  if (sigma <= 0.05) return;
  const int radius = static_cast<int>(std::ceil(sigma * 2.5));
  std::vector<float> k(static_cast<std::size_t>(2 * radius + 1));
  float sum = 0;
  for (int i = -radius; i <= radius; ++i) {
    sum += k[static_cast<std::size_t>(i + radius)] =
        static_cast<float>(std::exp(-0.5 * i * i / (sigma * sigma)));
  }
  for (auto& v : k) v /= sum;
  std::vector<float> tmp(img.size());
  for (int y = 0; y < h; ++y) {
    const float* row = img.data() + static_cast<std::size_t>(y) * w;
    for (int x = 0; x < w; ++x) {
      float acc = 0;
      for (int i = -radius; i <= radius; ++i) {
        acc += k[static_cast<std::size_t>(i + radius)] * row[std::clamp(x + i, 0, w - 1)];
      }
      tmp[static_cast<std::size_t>(y) * w + x] = acc;
    }
  }
  for (int y = 0; y < h; ++y) {
    float* dst = img.data() + static_cast<std::size_t>(y) * w;
    for (int x = 0; x < w; ++x) dst[x] = 0;
    for (int i = -radius; i <= radius; ++i) {
      const float* src = tmp.data() + static_cast<std::size_t>(std::clamp(y + i, 0, h - 1)) * w;
      const float kv = k[static_cast<std::size_t>(i + radius)];
      for (int x = 0; x < w; ++x) dst[x] += kv * src[x];
    }
  }
}

struct TjDeleter {
  void operator()(void* h) const { tjDestroy(h); }
};

}  // namespace

Bytes encode_jpeg_rgb(const Bytes& rgb, std::uint32_t w, std::uint32_t h, int quality) {
  // TjDeleter frees the compressor handle on every path, including the throw.
  std::unique_ptr<void, TjDeleter> tj(tjInitCompress());
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  if (!tj || tjCompress2(tj.get(), rgb.data(), static_cast<int>(w), static_cast<int>(w * 3),
                         static_cast<int>(h), TJPF_RGB, &buf, &size, TJSAMP_420, quality, 0) != 0) {
    throw std::runtime_error("jpeg compression failed");
  }
  Bytes out(buf, buf + size);
  tjFree(buf);
  return out;
}

ChannelPreset channel_preset(std::string_view name) {
  ChannelPreset p;
  // "easy" keeps the ChannelPreset defaults. Any name other than the three throws.
  if (name == "easy") return p;
  if (name == "moderate") {
    p.fill = 0.7;
    p.tilt = 0.04;
    p.roll_deg = 2.5;
    p.defocus = 1.0;
    p.noise = 4;
    p.black = 40;
    p.white = 205;
    p.gamma = 1.2;
    p.motion_chance = 0.08;
    p.motion_px = 4;
    p.exposure_s = 1.0 / 60;
    p.jpeg_quality = 80;
    return p;
  }
  if (name == "hard") {
    p.fill = 0.55;
    p.tilt = 0.07;
    p.roll_deg = 4;
    p.defocus = 1.4;
    p.noise = 7;
    p.black = 55;
    p.white = 185;
    p.gamma = 1.4;
    p.motion_chance = 0.2;
    p.motion_px = 6;
    p.exposure_s = 1.0 / 30;
    p.jpeg_quality = 65;
    return p;
  }
  throw std::invalid_argument("unknown channel preset " + std::string(name));
}

ScreenCamera::ScreenCamera(ChannelPreset preset, ScreenSetup screen, std::uint64_t seed)
    : p_(preset), screen_(screen), rng_(seed) {
  // Every placement draw lies in [-1, 1). roll_deg is turned into radians, and corner jitter goes
  // up to ±tilt of the code size.
  std::uniform_real_distribution<double> unit(-1, 1);
  shift_x_ = unit(rng_);
  shift_y_ = unit(rng_);
  roll_ = unit(rng_) * p_.roll_deg * kPi / 180;
  for (auto& c : corner_jitter_) {
    c[0] = unit(rng_) * p_.tilt;
    c[1] = unit(rng_) * p_.tilt;
  }
  // The first shot falls at a random point within one camera frame period, so the camera's clock
  // is not locked to the screen's.
  next_shot_ = std::uniform_real_distribution<double>(0, 1 / kCameraFps)(rng_);
}

void ScreenCamera::show(YFrame frame, std::uint32_t vsyncs) {
  const double start = shown_until_;
  // A frame stays up for at least one vsync, even when vsyncs is 0.
  shown_until_ += std::max<std::uint32_t>(vsyncs, 1) / screen_.refresh_hz;
  shown_.push_back({std::move(frame), start, shown_until_});
}

std::vector<YFrame> ScreenCamera::take_shots() {
  std::vector<YFrame> shots;
  // A shot is taken only once its whole exposure lies inside shown time. Later exposures wait for
  // more show calls.
  while (next_shot_ + p_.exposure_s <= shown_until_) {
    const double a = next_shot_, b = next_shot_ + p_.exposure_s;
    // What the sensor integrates: every frame on screen during the exposure, by its share.
    YFrame content;
    std::vector<float> acc;
    for (const Shown& s : shown_) {
      // Weight is the overlap over the exposure. With a 1/60 s exposure, a frame that ends halfway
      // through contributes 0.5.
      const double overlap = std::min(b, s.end) - std::max(a, s.start);
      if (overlap <= 0) continue;
      // The first overlapping frame sets the size and becomes the template for the output.
      if (acc.empty()) {
        content = s.frame;
        acc.assign(s.frame.luma.size(), 0);
      }
      // A frame whose size differs from the first one's adds nothing to the mix.
      if (s.frame.luma.size() != acc.size()) continue;
      const auto wgt = static_cast<float>(overlap / (b - a));
      for (std::size_t i = 0; i < acc.size(); ++i) acc[i] += wgt * s.frame.luma[i];
    }
    // A slot where no frame was showing produces no shot.
    if (!acc.empty()) {
      for (std::size_t i = 0; i < acc.size(); ++i) {
        content.luma[i] = static_cast<std::uint8_t>(std::clamp(acc[i] + 0.5f, 0.0f, 255.0f));
      }
      shots.push_back(shoot(content));
    }
    // Frames that end by the next exposure's start are dropped, so shown_ holds only what later
    // shots can still see.
    next_shot_ += 1 / kCameraFps;
    while (!shown_.empty() && shown_.front().end <= next_shot_) shown_.pop_front();
  }
  return shots;
}

YFrame ScreenCamera::film_still(const YFrame& frame) {
  // One shot of a single frame, with no timeline or exposure mixing.
  return shoot(frame);
}

YFrame ScreenCamera::shoot(const YFrame& content) {
  const int w = kCameraWidth, h = kCameraHeight;
  // The codes drawn as large as the window allows, at a whole number of pixels per texel when
  // they fit, centred, with room for the controls below.
  const double area_w = screen_.width * 0.96, area_h = std::max(100.0, screen_.height - 140.0);
  const double fit = std::min(area_w / content.width, area_h / content.height);
  // At 1x or more the scale drops to a whole number so texels stay sharp: a fit of 3.7 gives 3,
  // while 0.8 stays 0.8.
  const double scale = fit >= 1 ? std::floor(fit) : fit;
  const double ox = (screen_.width - content.width * scale) / 2;
  const double oy = (area_h - content.height * scale) / 2 + 20;

  // The placement never changes, so the homography is rebuilt only when the content size does.
  if (geometry_for_w_ != content.width || geometry_for_h_ != content.height) {
    // The user frames the codes: they fill `fill` of the tighter camera dimension, slightly off
    // centre, turned and tilted a little.
    const double dw = content.width * scale, dh = content.height * scale;
    // s is camera pixels per screen pixel.
    const double s = p_.fill * std::min(w / dw, h / dh);
    // The shift moves the centre by up to one eighth of the room left around the codes.
    const double cx = w / 2.0 + shift_x_ * (w - s * dw) / 8;
    const double cy = h / 2.0 + shift_y_ * (h - s * dh) / 8;
    const double corners[4][2] = {{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}};
    double cam[4][2], scr[4][2];
    for (int i = 0; i < 4; ++i) {
      // Each unit-square corner is jittered, scaled, turned by roll and moved to the centre. The
      // matching screen corner is the drawn code rectangle.
      const double dx = (corners[i][0] + corner_jitter_[i][0]) * s * dw;
      const double dy = (corners[i][1] + corner_jitter_[i][1]) * s * dh;
      cam[i][0] = cx + dx * std::cos(roll_) - dy * std::sin(roll_);
      cam[i][1] = cy + dx * std::sin(roll_) + dy * std::cos(roll_);
      scr[i][0] = ox + (corners[i][0] + 0.5) * dw;
      scr[i][1] = oy + (corners[i][1] + 0.5) * dh;
    }
    // The map goes from camera to screen, so each camera pixel samples the screen backward and no
    // holes appear.
    const auto hm = homography(cam, scr);
    std::copy(hm.begin(), hm.end(), homography_);
    // This is camera pixels per content texel, which decides supersampling.
    module_scale_ = s * scale;
    geometry_for_w_ = content.width;
    geometry_for_h_ = content.height;
  }

  std::array<float, 256> level;
  for (int v = 0; v < 256; ++v) {
    // Content value v is spread linearly between black and white, then raised to gamma. With
    // "moderate" (40, 205, 1.2), v=0 becomes about 27.6 and v=255 about 196.3.
    const double lin = (p_.black + (p_.white - p_.black) * v / 255.0) / 255.0;
    level[static_cast<std::size_t>(v)] = static_cast<float>(255.0 * std::pow(lin, p_.gamma));
  }
  const float bezel = level[kBezel], window = level[kWindowBg];

  std::vector<float> img(static_cast<std::size_t>(w) * h);
  const double* H = homography_;
  const int cw = static_cast<int>(content.width), ch = static_cast<int>(content.height);
  auto sample = [&](double x, double y) -> float {
    const double d = H[6] * x + H[7] * y + H[8];
    const double u = (H[0] * x + H[1] * y + H[2]) / d;
    const double v = (H[3] * x + H[4] * y + H[5]) / d;
    // A point off the screen shows the bezel.
    if (u < 0 || v < 0 || u >= screen_.width || v >= screen_.height) return bezel;
    // The -0.5 puts texel centres at whole numbers, so the bilinear weights blend between
    // neighbouring centres.
    const double fx = (u - ox) / scale - 0.5, fy = (v - oy) / scale - 0.5;
    // A point on the screen but outside the code rectangle shows the window background.
    if (fx < -0.5 || fy < -0.5 || fx >= cw - 0.5 || fy >= ch - 0.5) return window;
    // The clamps keep edge texels in range, so the border half-texel repeats the edge value.
    const int x0 = std::clamp(static_cast<int>(std::floor(fx)), 0, cw - 1);
    const int y0 = std::clamp(static_cast<int>(std::floor(fy)), 0, ch - 1);
    const int x1 = std::min(x0 + 1, cw - 1), y1 = std::min(y0 + 1, ch - 1);
    const float ax = static_cast<float>(std::clamp(fx - x0, 0.0, 1.0));
    const float ay = static_cast<float>(std::clamp(fy - y0, 0.0, 1.0));
    auto px = [&](int xx, int yy) {
      return level[content.luma[static_cast<std::size_t>(yy) * cw + xx]];
    };
    return (1 - ay) * ((1 - ax) * px(x0, y0) + ax * px(x1, y0)) +
           ay * ((1 - ax) * px(x0, y1) + ax * px(x1, y1));
  };
  // Where one camera pixel spans more than a texel, average four samples against aliasing.
  const bool supersample = module_scale_ < 1.25;
  // Without supersampling, each pixel is sampled at its centre.
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      float v;
      if (supersample) {
        v = 0.25f * (sample(x + 0.25, y + 0.25) + sample(x + 0.75, y + 0.25) +
                     sample(x + 0.25, y + 0.75) + sample(x + 0.75, y + 0.75));
      } else {
        v = sample(x + 0.5, y + 0.5);
      }
      img[static_cast<std::size_t>(y) * w + x] = v;
    }
  }

  gaussian_inplace(img, w, h, p_.defocus);
  // Motion blur happens with probability motion_chance, along a randomly chosen axis.
  if (std::uniform_real_distribution<double>(0, 1)(rng_) < p_.motion_chance) {
    box_along(img, w, h, static_cast<int>(std::lround(p_.motion_px)), rng_() % 2 == 0);
  }
  std::normal_distribution<float> gauss(0, static_cast<float>(p_.noise));
  // 4096 precomputed normal values are indexed by a 64-bit xorshift, which is cheaper than drawing
  // one per pixel. The | 1 keeps the state non-zero, because xorshift stays at zero once there.
  std::array<float, 4096> noise;
  for (auto& n : noise) n = gauss(rng_);
  std::uint64_t state = rng_() | 1;
  Bytes luma(img.size());
  for (std::size_t i = 0; i < img.size(); ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    const float v = img[i] + noise[state & 4095];
    luma[i] = static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
  }

  // Grey is copied into three channels for the encoder. The JPEG is then decoded as Mjpeg, the
  // path a webcam frame takes.
  Bytes rgb(luma.size() * 3);
  for (std::size_t i = 0; i < luma.size(); ++i)
    rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = luma[i];
  const Bytes jpeg = encode_jpeg_rgb(rgb, kCameraWidth, kCameraHeight, p_.jpeg_quality);
  auto frame = camera_to_luma(PixelFormat::Mjpeg, jpeg, kCameraWidth, kCameraHeight);
  // A failed conversion throws with the converter's message.
  if (!frame) throw std::runtime_error("camera conversion failed: " + frame.error());
  return std::move(*frame);
}

// Drops alpha and ignores trailing bytes that do not make a whole pixel, then hands the RGB to
// rgb_to_y.
YFrame from_rgba(const Bytes& rgba, std::uint32_t width, std::uint32_t height) {
  Bytes rgb;
  rgb.reserve(rgba.size() / 4 * 3);
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
  }
  return rgb_to_y(rgb, width, height);
}

}  // namespace quillmere::testsupport
