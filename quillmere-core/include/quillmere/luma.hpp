#pragma once
// Camera pixels to 8-bit luma. Every camera frame is reduced to one byte per pixel as soon as it
// is captured, so the preview and the code reader never handle colour.

#include <cstdint>
#include <expected>
#include <string>

#include "quillmere/bytes.hpp"

namespace quillmere {

// One camera picture as luma only: width x height bytes, row by row from the top-left,
// 0 = black, 255 = white.
struct YFrame {
  Bytes luma;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  // RGBA of the same size, each luma value v as (v, v, v, 255); pixels missing from a short
  // luma buffer stay opaque white.
  Bytes to_color_image() const;
};

// The pixel formats a camera may deliver.
enum class PixelFormat { Mjpeg, Yuyv, Nv12, Rgb, Bgr };

// A failed conversion carries a short reason ("bad resolution", "bad input buffer size",
// "no image in the JPEG file", or the JPEG library's own message); the frame is then dropped.
using PixelResult = std::expected<Bytes, std::string>;

// Y = (77 R + 150 G + 29 B) >> 8 for exactly width x height pixels; luma values past the end of
// the RGB data are 0.
YFrame rgb_to_y(ByteView rgb, std::uint32_t width, std::uint32_t height);

// YUYV 4:2:2 to packed RGB (integer BT.601 studio range); the length must be a multiple of 4.
PixelResult yuyv_to_rgb(ByteView yuyv);
// NV12 (Y plane, then interleaved U, V at half resolution) to packed RGB.
PixelResult nv12_to_rgb(ByteView nv12, std::uint32_t width, std::uint32_t height);
// Packed BGR to packed RGB.
Bytes bgr_to_rgb(ByteView bgr);
// A motion-JPEG frame to packed RGB of the size the JPEG itself declares.
PixelResult mjpeg_to_rgb(ByteView jpeg);

// A captured frame of the given format to packed RGB.
PixelResult camera_to_rgb(PixelFormat format, ByteView bytes, std::uint32_t width,
                          std::uint32_t height);
// A captured frame to luma, refusing RGB shorter than width x height x 3 ("Failed to create
// buffer").
std::expected<YFrame, std::string> camera_to_luma(PixelFormat format, ByteView bytes,
                                                  std::uint32_t width, std::uint32_t height);

}  // namespace quillmere
