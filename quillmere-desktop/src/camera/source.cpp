/*
 * Turns a QUILLMERE_CAMERA setting into a camera source, parses the X11 region form and paces the
 * synthetic sources. make_camera_source picks a source by prefix. For a setting it cannot use, it
 * returns a FailingSource whose open and next_frame both carry the reason, so the error surfaces
 * when the camera thread opens it.
 */
#include "camera/source.hpp"

#include <charconv>
#include <thread>

namespace quillmere::desktop::camera {

namespace {

// Stands in for a source whose name could not be understood; the camera thread reports why.
class FailingSource final : public CameraSource {
 public:
  explicit FailingSource(std::string why) : why_(std::move(why)) {}
  SourceStatus open() override { return std::unexpected(why_); }
  FrameResult next_frame() override { return std::unexpected(why_); }

 private:
  std::string why_;
};

template <typename T>
bool parse_number(std::string_view text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // Trailing text is refused, so "12px" fails. An empty part fails as well, since from_chars finds
  // no digits.
  return ec == std::errc{} && end == text.data() + text.size();
}

}  // namespace

std::expected<X11Target, std::string> parse_x11_target(std::string_view text) {
  X11Target target;
  std::string_view region = text;
  // The last slash splits off the display name, so the region part never contains one.
  if (auto slash = text.rfind('/'); slash != std::string_view::npos) {
    target.display = std::string(text.substr(0, slash));
    region = text.substr(slash + 1);
  }
  std::string_view parts[4];
  for (int i = 0; i < 4; ++i) {
    auto comma = region.find(',');
    // The first three parts must end in a comma and the fourth must not; either mismatch stops the
    // loop and leaves a part empty, so parsing fails. "1,2,3" stops at the third part, and
    // "1,2,3,4,5" stops at the fourth.
    if ((i < 3) == (comma == std::string_view::npos)) break;
    parts[i] = region.substr(0, comma);
    region = i < 3 ? region.substr(comma + 1) : std::string_view{};
  }
  if (parse_number(parts[0], target.x) && parse_number(parts[1], target.y) &&
      parse_number(parts[2], target.width) && parse_number(parts[3], target.height) &&
      target.width > 0 && target.height > 0) {
    return target;
  }
  return std::unexpected("bad X11 region \"" + std::string(text) + "\" (want [DISPLAY/]X,Y,W,H)");
}

std::unique_ptr<CameraSource> make_camera_source(std::string_view setting) {
  if (setting.empty()) return make_v4l2_source("/dev/video0");
  if (setting.starts_with("frames:")) return make_frames_source(std::string(setting.substr(7)));
  if (setting.starts_with("x11:")) {
    auto target = parse_x11_target(setting.substr(4));
    if (!target) return std::make_unique<FailingSource>(target.error());
    return make_x11_source(std::move(*target));
  }
  return std::make_unique<FailingSource>("unknown camera source \"" + std::string(setting) + "\"");
}

void FramePacer::wait() {
  auto now = std::chrono::steady_clock::now();
  if (next_ > now) {
    std::this_thread::sleep_until(next_);
    // Advancing from the previous due time, not from now, keeps the rate steady without drift.
    next_ += period_;
  } else {
    // Late (or the first frame): start counting again from now rather than bursting to catch up.
    next_ = now + period_;
  }
}

}  // namespace quillmere::desktop::camera
