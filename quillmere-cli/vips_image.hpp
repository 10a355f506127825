#pragma once
// libvips through its C API: a program built against any C++ library (libc++ too) can link it,
// which its C++ API (vips-cpp, built with libstdc++ on Debian) does not allow.

#include <vips/vips.h>

#include <string>
#include <utility>

namespace quillmere::cli {

// One reference to a libvips image, dropped with the holder.
class VipsImageRef {
 public:
  VipsImageRef() = default;
  explicit VipsImageRef(VipsImage* image) : image_(image) {}
  VipsImageRef(const VipsImageRef&) = delete;
  VipsImageRef& operator=(const VipsImageRef&) = delete;
  VipsImageRef(VipsImageRef&& o) noexcept : image_(std::exchange(o.image_, nullptr)) {}
  VipsImageRef& operator=(VipsImageRef&& o) noexcept {
    std::swap(image_, o.image_);
    return *this;
  }
  ~VipsImageRef() {
    if (image_) g_object_unref(image_);
  }

  VipsImage* get() const { return image_; }
  explicit operator bool() const { return image_ != nullptr; }

 private:
  VipsImage* image_ = nullptr;
};

// What libvips says about the operations that failed so far (its error buffer, which is kept,
// as vips-cpp's exceptions keep it).
inline std::string vips_failure() {
  return vips_error_buffer();
}

}  // namespace quillmere::cli
