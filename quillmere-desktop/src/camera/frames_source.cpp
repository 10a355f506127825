// Replays the PNG and JPEG images of a folder as camera frames, in name order and looping, so the
// receive path can be exercised from recorded or generated pictures.

#include <glib.h>

#include <algorithm>
#include <system_error>
#include <vips/vips8>

#include "camera/source.hpp"
#include "photo/vips_init.hpp"
#include "quillmere/text.hpp"

namespace quillmere::desktop::camera {

namespace {

namespace fs = std::filesystem;

bool is_picture(const fs::path& p) {
  // The extension goes through ascii_lower before the comparison, so upper-case extensions match
  // too. A file with no extension gives an empty string and is skipped.
  auto ext = ascii_lower(p.extension().string());
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg";
}

// Decodes one picture into 8-bit sRGB with three bands, the packed RGB layout CapturedFrame
// expects. A library error becomes the frame's error text, prefixed by the file name.
FrameResult load_rgb(const fs::path& path) {
  try {
    auto img = vips::VImage::new_from_file(path.c_str());
    if (img.interpretation() != VIPS_INTERPRETATION_sRGB) {
      img = img.colourspace(VIPS_INTERPRETATION_sRGB);
    }
    if (img.has_alpha()) {
      // Transparent areas are flattened onto white rather than dropped, so they read as a light
      // background.
      img = img.flatten(
          vips::VImage::option()->set("background", std::vector<double>{255, 255, 255}));
    }
    img = img.cast(VIPS_FORMAT_UCHAR);
    // Keeps only the first three bands when more remain after the conversions above.
    if (img.bands() != 3) img = img.extract_band(0, vips::VImage::option()->set("n", 3));
    std::size_t size = 0;
    void* mem = img.write_to_memory(&size);
    CapturedFrame frame{
        static_cast<std::uint32_t>(img.width()), static_cast<std::uint32_t>(img.height()),
        PixelFormat::Rgb,
        Bytes(static_cast<std::uint8_t*>(mem), static_cast<std::uint8_t*>(mem) + size)};
    // write_to_memory hands back memory the caller frees with g_free, so it is freed after the
    // copy into Bytes.
    g_free(mem);
    return frame;
  } catch (const vips::VError& e) {
    return std::unexpected(lossy_utf8(path.filename().string()) + ": " + e.what());
  }
}

class FramesSource final : public CameraSource {
 public:
  explicit FramesSource(fs::path dir) : dir_(std::move(dir)), pacer_(kSyntheticFramePeriod) {}

  SourceStatus open() override {
    if (!ensure_vips()) return std::unexpected(std::string("cannot start the image library"));
    std::error_code ec;
    // The error_code overloads turn an unreadable folder into the open error below instead of an
    // exception.
    for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      // An entry whose type cannot be read is skipped rather than ending the scan.
      if (it->is_regular_file(type_ec) && is_picture(it->path())) files_.push_back(it->path());
    }
    if (ec) return std::unexpected(lossy_utf8(dir_.string()) + ": " + ec.message());
    if (files_.empty()) {
      return std::unexpected("no PNG or JPEG images in " + lossy_utf8(dir_.string()));
    }
    // The order compares file names character by character, so "frame10.png" comes before
    // "frame2.png".
    std::sort(files_.begin(), files_.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
    return {};
  }

  FrameResult next_frame() override {
    // files_ is non-empty here only because open succeeded, which is this call's precondition.
    pacer_.wait();
    const auto& path = files_[next_];
    // Wraps after the last file, so the folder loops. With three files, next_ runs 0, 1, 2, 0.
    next_ = (next_ + 1) % files_.size();
    // A file that fails to decode gives an error for this turn only; the next call moves on to the
    // following file.
    return load_rgb(path);
  }

 private:
  fs::path dir_;
  FramePacer pacer_;
  std::vector<fs::path> files_;
  std::size_t next_ = 0;
};

}  // namespace

std::unique_ptr<CameraSource> make_frames_source(std::filesystem::path dir) {
  return std::make_unique<FramesSource>(std::move(dir));
}

}  // namespace quillmere::desktop::camera
