// Grabs a region of an X display as camera frames (MIT-SHM, about a millisecond per grab), so
// one instance can read the codes another shows on a virtual display.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <bit>
#include <cerrno>
#include <cstring>

#include "camera/source.hpp"

namespace quillmere::desktop::camera {

namespace {

// Packs a 24- or 32-bit X image into RGB using the visual's channel masks.
Bytes ximage_to_rgb(const XImage& img) {
  // Assumes bits_per_pixel is 24 or 32, which open checks before any grab; each output pixel is
  // three bytes in R, G, B order.
  const auto w = static_cast<std::size_t>(img.width);
  const auto h = static_cast<std::size_t>(img.height);
  const auto bpp = static_cast<std::size_t>(img.bits_per_pixel / 8);
  const bool big_endian = img.byte_order == MSBFirst;
  const std::uint32_t masks[3] = {static_cast<std::uint32_t>(img.red_mask),
                                  static_cast<std::uint32_t>(img.green_mask),
                                  static_cast<std::uint32_t>(img.blue_mask)};
  int shifts[3];
  // Each mask's lowest set bit gives its shift, so a red mask of 0xFF0000 yields shift 16 and a
  // channel maximum of 0xFF; a zero mask yields 0 in that channel.
  for (int c = 0; c < 3; ++c) shifts[c] = masks[c] ? std::countr_zero(masks[c]) : 0;
  Bytes rgb(w * h * 3);
  std::uint8_t* out = rgb.data();
  for (std::size_t y = 0; y < h; ++y) {
    // Rows start bytes_per_line apart, which can exceed width times bytes per pixel when the
    // server pads its rows.
    const auto* row = reinterpret_cast<const std::uint8_t*>(img.data) + y * img.bytes_per_line;
    for (std::size_t x = 0; x < w; ++x) {
      const std::uint8_t* p = row + x * bpp;
      std::uint32_t v = 0;
      for (std::size_t i = 0; i < bpp; ++i) {
        // Assembles the pixel in the image's byte order: little-endian bytes 10 20 30 00 give v =
        // 0x00302010, and big-endian reads them the other way round.
        v |= big_endian ? std::uint32_t{p[i]} << (8 * (bpp - 1 - i))
                        : std::uint32_t{p[i]} << (8 * i);
      }
      for (int c = 0; c < 3; ++c) {
        auto bits = (v & masks[c]) >> shifts[c];
        // Scales any channel width to 0..255: an 8-bit channel passes unchanged, and a 5-bit value
        // of 31 becomes 31 * 255 / 31 = 255.
        auto max = masks[c] >> shifts[c];
        *out++ = static_cast<std::uint8_t>(max ? bits * 255 / max : 0);
      }
    }
  }
  return rgb;
}

class X11Source final : public CameraSource {
 public:
  // A shmid of -1 and a null shmaddr mark that no segment exists yet, so destroying a source that
  // never opened detaches nothing.
  explicit X11Source(X11Target target) : target_(std::move(target)), pacer_(kSyntheticFramePeriod) {
    shm_.shmid = -1;
    shm_.shmaddr = nullptr;
  }

  // The server is told to detach before the image and the local mapping go, and the display closes
  // last because the X calls before it need it.
  ~X11Source() override {
    if (attached_) XShmDetach(display_, &shm_);
    if (image_) XDestroyImage(image_);  // data points into the segment; detached below
    if (shm_.shmaddr) shmdt(shm_.shmaddr);
    if (display_) XCloseDisplay(display_);
  }

  SourceStatus open() override {
    const char* name = target_.display.empty() ? nullptr : target_.display.c_str();
    display_ = XOpenDisplay(name);
    if (!display_) {
      return std::unexpected("cannot open X display " + (target_.display.empty()
                                                             ? std::string("(default)")
                                                             : target_.display));
    }
    if (!XShmQueryExtension(display_)) {
      return std::unexpected(std::string("the X display has no MIT-SHM extension"));
    }
    int screen = DefaultScreen(display_);
    root_ = RootWindow(display_, screen);
    // A region outside the screen would make the grab fail with an X error, which ends the process.
    const auto sw = static_cast<std::int64_t>(DisplayWidth(display_, screen));
    const auto sh = static_cast<std::int64_t>(DisplayHeight(display_, screen));
    // Widened to 64 bits so that x plus width cannot overflow int before the comparison.
    if (target_.x < 0 || target_.y < 0 || target_.x + std::int64_t{target_.width} > sw ||
        target_.y + std::int64_t{target_.height} > sh) {
      return std::unexpected("the region lies outside the " + std::to_string(sw) + " x " +
                             std::to_string(sh) + " screen");
    }
    // Created with no data so that its bytes_per_line and height can size the segment; the data
    // pointer is filled in once the segment is attached.
    image_ = XShmCreateImage(display_, DefaultVisual(display_, screen),
                             static_cast<unsigned>(DefaultDepth(display_, screen)), ZPixmap,
                             nullptr, &shm_, target_.width, target_.height);
    if (!image_) return std::unexpected(std::string("cannot create a shared X image"));
    if (image_->bits_per_pixel != 32 && image_->bits_per_pixel != 24) {
      return std::unexpected("unsupported X visual (" + std::to_string(image_->bits_per_pixel) +
                             " bits per pixel)");
    }
    shm_.shmid = shmget(
        IPC_PRIVATE,
        static_cast<std::size_t>(image_->bytes_per_line) * static_cast<std::size_t>(image_->height),
        IPC_CREAT | 0600);
    if (shm_.shmid < 0) return std::unexpected(std::string("shmget: ") + std::strerror(errno));
    void* addr = shmat(shm_.shmid, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
      shmctl(shm_.shmid, IPC_RMID, nullptr);
      return std::unexpected(std::string("shmat: ") + std::strerror(errno));
    }
    shm_.shmaddr = image_->data = static_cast<char*>(addr);
    shm_.readOnly = False;
    attached_ = XShmAttach(display_, &shm_) != 0;
    // XSync waits until the server has handled the attach request, so the server holds its own
    // mapping before the segment is marked for removal.
    XSync(display_, False);
    // Marked for removal now, so the segment goes away with the process whatever happens.
    shmctl(shm_.shmid, IPC_RMID, nullptr);
    if (!attached_)
      return std::unexpected(std::string("cannot attach shared memory to the X server"));
    return {};
  }

  FrameResult next_frame() override {
    pacer_.wait();
    // The server writes the region straight into the shared segment behind image_, and the
    // conversion then copies it into a fresh RGB buffer for this frame.
    if (!XShmGetImage(display_, root_, image_, target_.x, target_.y, AllPlanes)) {
      return std::unexpected(std::string("the X server refused the grab"));
    }
    return CapturedFrame{target_.width, target_.height, PixelFormat::Rgb, ximage_to_rgb(*image_)};
  }

 private:
  X11Target target_;
  FramePacer pacer_;
  Display* display_ = nullptr;
  Window root_ = 0;
  XImage* image_ = nullptr;
  XShmSegmentInfo shm_{};
  bool attached_ = false;
};

}  // namespace

std::unique_ptr<CameraSource> make_x11_source(X11Target target) {
  return std::make_unique<X11Source>(std::move(target));
}

}  // namespace quillmere::desktop::camera
