/*
 * Turns camera frames into 8-bit luma for QR reading. camera_to_luma dispatches on the pixel
 * format to a converter that yields packed RGB (MJPEG through libjpeg-turbo, YUYV, NV12, plain
 * RGB, or BGR with red and blue swapped). It then checks the size against the stated width and
 * height and reduces each pixel to one weighted brightness byte. to_color_image goes the other
 * way, spreading luma into grey, opaque RGBA for display.
 */
#include "quillmere/luma.hpp"

#include <turbojpeg.h>

#include <algorithm>
#include <memory>

namespace quillmere {

namespace {

std::uint8_t clamp_u8(int v) {
  return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

// Integer BT.601 studio-range YUV to RGB.
void yuv_pixel(int y, int u, int v, std::uint8_t* out) {
  // The coefficients are BT.601 scaled by 256, and the added 128 rounds the final shift. Example:
  // y = 235 and u = v = 128 give c = 298 * 219 + 128 = 65390, and 65390 >> 8 = 255, pure white.
  const int d = u - 128;
  const int e = v - 128;
  const int c = 298 * (y - 16) + 128;
  out[0] = clamp_u8((c + 409 * e) >> 8);
  out[1] = clamp_u8((c - 100 * d - 208 * e) >> 8);
  out[2] = clamp_u8((c + 516 * d) >> 8);
}

struct TjDeleter {
  void operator()(void* h) const { tjDestroy(h); }
};

}  // namespace

Bytes YFrame::to_color_image() const {
  const std::size_t n = std::size_t{width} * height;
  // Filling with 255 makes alpha opaque, and pixels past the end of luma show as white.
  Bytes rgba(n * 4, 255);
  const std::size_t have = std::min(n, luma.size());
  for (std::size_t i = 0; i < have; ++i) {
    rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = luma[i];
  }
  return rgba;
}

YFrame rgb_to_y(ByteView rgb, std::uint32_t width, std::uint32_t height) {
  YFrame f;
  f.width = width;
  f.height = height;
  const std::size_t n = std::size_t{width} * height;
  f.luma.assign(n, 0);
  const std::size_t have = std::min(n, rgb.size() / 3);
  const std::uint8_t* p = rgb.data();
  for (std::size_t i = 0; i < have; ++i, p += 3) {
    // The weights 77, 150 and 29 sum to 256, roughly 0.299, 0.587 and 0.114. White input gives 255
    // * 256 >> 8 = 255. Pixels missing from a short input stay 0.
    f.luma[i] = static_cast<std::uint8_t>((77u * p[0] + 150u * p[1] + 29u * p[2]) >> 8);
  }
  return f;
}

PixelResult yuyv_to_rgb(ByteView yuyv) {
  // Every 4 bytes are Y0 U Y1 V, two pixels that share one chroma pair, and they become 6 RGB
  // bytes.
  if (yuyv.size() % 4 != 0) return std::unexpected(std::string("bad input buffer size"));
  Bytes rgb(yuyv.size() / 4 * 6);
  std::uint8_t* out = rgb.data();
  for (std::size_t i = 0; i < yuyv.size(); i += 4, out += 6) {
    const int u = yuyv[i + 1];
    const int v = yuyv[i + 3];
    yuv_pixel(yuyv[i], u, v, out);
    yuv_pixel(yuyv[i + 2], u, v, out + 3);
  }
  return rgb;
}

PixelResult nv12_to_rgb(ByteView nv12, std::uint32_t width, std::uint32_t height) {
  // NV12 is a full Y plane followed by interleaved U,V pairs at half resolution in both
  // directions, so each pair colours a 2 x 2 block. A 4 x 2 frame takes 8 + 4 = 12 bytes.
  if (width % 2 != 0 || height % 2 != 0) return std::unexpected(std::string("bad resolution"));
  const std::size_t plane = std::size_t{width} * height;
  if (nv12.size() != plane * 3 / 2) return std::unexpected(std::string("bad input buffer size"));
  Bytes rgb(plane * 3);
  const std::uint8_t* uv = nv12.data() + plane;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* yrow = nv12.data() + std::size_t{y} * width;
    const std::uint8_t* uvrow = uv + std::size_t{y / 2} * width;
    std::uint8_t* out = rgb.data() + std::size_t{y} * width * 3;
    for (std::uint32_t x = 0; x < width; ++x) {
      // k rounds x down to even, so pixels 2 and 3 both read the pair starting at byte 2.
      const std::size_t k = std::size_t{x / 2} * 2;
      yuv_pixel(yrow[x], uvrow[k], uvrow[k + 1], out + std::size_t{x} * 3);
    }
  }
  return rgb;
}

Bytes bgr_to_rgb(ByteView bgr) {
  Bytes rgb(bgr.begin(), bgr.end());
  // Swaps the first and third byte of each triple. One or two trailing bytes past the last full
  // triple are left as they are.
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) std::swap(rgb[i], rgb[i + 2]);
  return rgb;
}

PixelResult mjpeg_to_rgb(ByteView jpeg) {
  // The handle is released through tjDestroy on every return path.
  std::unique_ptr<void, TjDeleter> tj(tjInitDecompress());
  if (!tj) return std::unexpected(std::string(tjGetErrorStr2(nullptr)));
  // The header read also fails on an empty buffer or a tables-only stream: no picture either way.
  int w = 0, h = 0, subsamp = 0, colorspace = 0;
  if (jpeg.empty() ||
      tjDecompressHeader3(tj.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()), &w, &h,
                          &subsamp, &colorspace) != 0 ||
      w < 1 || h < 1) {
    return std::unexpected(std::string("no image in the JPEG file"));
  }
  Bytes rgb(std::size_t(w) * std::size_t(h) * 3);
  // Only a fatal error refuses the frame. After a warning the pixels that were decoded are still
  // returned.
  if (tjDecompress2(tj.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()), rgb.data(), w,
                    w * 3, h, TJPF_RGB, TJFLAG_ACCURATEDCT) != 0 &&
      tjGetErrorCode(tj.get()) == TJERR_FATAL) {
    return std::unexpected(std::string(tjGetErrorStr2(tj.get())));
  }
  return rgb;
}

PixelResult camera_to_rgb(PixelFormat format, ByteView bytes, std::uint32_t width,
                          std::uint32_t height) {
  switch (format) {
    case PixelFormat::Mjpeg:
      return mjpeg_to_rgb(bytes);
    case PixelFormat::Yuyv:
      return yuyv_to_rgb(bytes);
    case PixelFormat::Nv12:
      return nv12_to_rgb(bytes, width, height);
    case PixelFormat::Rgb:
      // Already packed RGB, so it is only copied.
      return Bytes(bytes.begin(), bytes.end());
    case PixelFormat::Bgr:
      return bgr_to_rgb(bytes);
  }
  // Reached only for a format value outside the listed cases.
  return std::unexpected(std::string("unknown pixel format"));
}

std::expected<YFrame, std::string> camera_to_luma(PixelFormat format, ByteView bytes,
                                                  std::uint32_t width, std::uint32_t height) {
  auto rgb = camera_to_rgb(format, bytes, width, height);
  if (!rgb) return std::unexpected(std::move(rgb.error()));
  // The RGB size is checked against the caller's dimensions because MJPEG takes its size from the
  // JPEG header, which may be smaller than the camera claims.
  if (rgb->size() < std::size_t{width} * 3 * height) {
    return std::unexpected(std::string("Failed to create buffer"));
  }
  return rgb_to_y(*rgb, width, height);
}

}  // namespace quillmere
