#include "quillmere/camera_reader.hpp"

#include "seen_places.hpp"

namespace quillmere {

Payloads CameraCodeReader::read(std::uint32_t width, std::uint32_t height, std::uint32_t stride,
                                ByteView luma, std::uint8_t columns, std::uint8_t rows) {
  FrameCodes got =
      qrread_detail::read_luma_rows(width, height, stride, luma, columns, rows, places_);
  // A frame that gave nothing (a blurred or torn shot) says nothing about where the codes are.
  if (!got.places.boxes.empty()) places_ = std::move(got.places);
  return std::move(got.payloads);
}

}  // namespace quillmere
