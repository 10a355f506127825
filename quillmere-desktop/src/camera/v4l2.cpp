/*
 * Drives a Video4Linux2 capture device through V4l2Io, which DeviceIo implements on a file
 * descriptor and which a V4l2Source can also be given ready-made. open_v4l2_device opens and
 * checks the node. negotiate lists every accepted format, size and frame interval, tries the
 * motion-JPEG mode closest to 1920x1080 at 30 fps, and falls back to the fastest mode.
 * V4l2Source::open then requests, maps and queues memory-mapped buffers and starts streaming. Each
 * next_frame waits for a filled buffer, copies it into packed rows and hands it back to the driver
 * before returning.
 */
#include "camera/v4l2.hpp"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <tuple>

namespace quillmere::desktop::camera {

namespace {

// The target mode: sizes are ranked by distance from 1920x1080, and rates by distance from 30 fps.
constexpr std::uint32_t kWantWidth = 1920, kWantHeight = 1080;
constexpr double kWantFps = 30.0;
// The driver may grant a different count, and open uses whatever nonzero count it grants.
constexpr std::uint32_t kBufferCount = 4;
// next_frame gives up after this long, so the capture loop regains control at least this often.
constexpr int kFrameWaitMs = 200;

// Preference among the accepted formats when everything else is equal: compressed first.
int format_rank(std::uint32_t fourcc) {
  // Used only as the last tie-break of the fastest choice, after rate and area. BGR24 and any
  // other format rank last.
  switch (fourcc) {
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG:
      return 0;
    case V4L2_PIX_FMT_YUYV:
      return 1;
    case V4L2_PIX_FMT_NV12:
      return 2;
    case V4L2_PIX_FMT_RGB24:
      return 3;
    default:
      return 4;
  }
}

std::string fourcc_text(std::uint32_t f) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    // A fourcc packs four characters, lowest byte first. Bytes outside printable ASCII show as '?'
    // so the error text stays readable.
    char c = static_cast<char>((f >> (8 * i)) & 0xff);
    s.push_back(c >= 0x20 && c < 0x7f ? c : '?');
  }
  return s;
}

void add_intervals(V4l2Io& io, std::uint32_t fourcc, std::uint32_t w, std::uint32_t h,
                   std::vector<V4l2Mode>& out) {
  const auto before = out.size();
  // The index cap bounds the loop even if a driver never reports the end of its list.
  for (std::uint32_t k = 0; k < 64; ++k) {
    v4l2_frmivalenum iv{};
    iv.index = k;
    iv.pixel_format = fourcc;
    iv.width = w;
    iv.height = h;
    // Any error, normally the one past the last index, ends the listing.
    if (io.xioctl(VIDIOC_ENUM_FRAMEINTERVALS, &iv) != 0) break;
    if (iv.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      out.push_back({fourcc, w, h, iv.discrete.numerator, iv.discrete.denominator});
      continue;
    }
    // A range: its fastest end, its slowest end, and 30 fps when it lies inside.
    const auto& lo = iv.stepwise.min;
    const auto& hi = iv.stepwise.max;
    out.push_back({fourcc, w, h, lo.numerator, lo.denominator});
    out.push_back({fourcc, w, h, hi.numerator, hi.denominator});
    // The zero checks avoid dividing by zero. An interval is seconds per frame, so lo is the
    // fastest end. For example, a range from 1/60 s to 1/5 s contains 1/30 s, so a 30 fps mode is
    // added.
    if (lo.numerator && hi.denominator && double(lo.numerator) / lo.denominator <= 1 / kWantFps &&
        double(hi.numerator) / hi.denominator >= 1 / kWantFps) {
      out.push_back({fourcc, w, h, 1, 30});
    }
    // A stepwise answer describes the whole set, so no further index is asked for.
    break;
  }
  // A size with no listed interval still counts, as a 0/0 mode; apply_mode then leaves the frame
  // rate alone.
  if (out.size() == before) out.push_back({fourcc, w, h, 0, 0});
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> frame_sizes(V4l2Io& io, std::uint32_t fourcc) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
  for (std::uint32_t j = 0; j < 256; ++j) {
    v4l2_frmsizeenum fs{};
    fs.index = j;
    fs.pixel_format = fourcc;
    if (io.xioctl(VIDIOC_ENUM_FRAMESIZES, &fs) != 0) break;
    if (fs.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
      sizes.emplace_back(fs.discrete.width, fs.discrete.height);
      continue;
    }
    const auto& s = fs.stepwise;
    sizes.emplace_back(s.max_width, s.max_height);
    sizes.emplace_back(s.min_width, s.min_height);
    // 1920x1080 is added only when it lies on the range's step grid. For example, with a minimum
    // width of 320 and a step of 16, 1920 - 320 = 1600 divides by 16, so the width fits.
    const bool fits = kWantWidth >= s.min_width && kWantWidth <= s.max_width &&
                      kWantHeight >= s.min_height && kWantHeight <= s.max_height &&
                      (s.step_width == 0 || (kWantWidth - s.min_width) % s.step_width == 0) &&
                      (s.step_height == 0 || (kWantHeight - s.min_height) % s.step_height == 0);
    if (fits) sizes.emplace_back(kWantWidth, kWantHeight);
    break;
  }
  return sizes;
}

// Copies a captured buffer into tightly packed rows.
Bytes pack_rows(const V4l2Format& f, const std::uint8_t* data, std::size_t used) {
  // Motion JPEG is compressed, so its bytes are kept as delivered, cut to the used length.
  if (f.format == PixelFormat::Mjpeg) return Bytes(data, data + used);
  const std::size_t w = f.width, h = f.height;
  // Bytes per pixel of the first plane: 2 for YUYV, 1 for NV12, and 3 for RGB and BGR.
  const std::size_t bpp = f.format == PixelFormat::Yuyv ? 2 : f.format == PixelFormat::Nv12 ? 1 : 3;
  const std::size_t row = w * bpp;
  // The driver's line length is never allowed below the packed row length.
  const std::size_t stride = std::max<std::size_t>(f.bytes_per_line, row);
  // NV12's interleaved chroma plane follows the luma plane with half as many rows. For example,
  // 1080 luma rows give 1620 rows in all.
  const std::size_t rows = f.format == PixelFormat::Nv12 ? h + h / 2 : h;
  // Rows that are already packed need a single copy, cut to both the used length and the expected
  // size.
  if (stride == row) return Bytes(data, data + std::min(used, row * rows));
  Bytes out;
  out.reserve(row * rows);
  // Stops at the first row that is not wholly inside the used bytes. For example, YUYV at width
  // 640 with a stride of 1536 copies 1280 bytes from offset y*1536 for each row y.
  for (std::size_t y = 0; y < rows && (y * stride + row) <= used; ++y) {
    out.insert(out.end(), data + y * stride, data + y * stride + row);
  }
  return out;  // short when the buffer was; the conversion then refuses the frame
}

class DeviceIo final : public V4l2Io {
 public:
  explicit DeviceIo(int fd) : fd_(fd) {}
  ~DeviceIo() override { ::close(fd_); }

  // Retries when a signal interrupts the call. Returns 0 or the errno value, which callers pass to
  // strerror.
  int xioctl(unsigned long request, void* arg) override {
    int r;
    do r = ::ioctl(fd_, request, arg);
    while (r == -1 && errno == EINTR);
    return r == -1 ? errno : 0;
  }
  void* map(std::size_t length, std::uint32_t offset) override {
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, offset);
    // MAP_FAILED becomes null, so callers test a single value.
    return p == MAP_FAILED ? nullptr : p;
  }
  void unmap(void* addr, std::size_t length) override { ::munmap(addr, length); }
  bool wait_readable(int timeout_ms) override {
    pollfd p{fd_, POLLIN, 0};
    // A timeout or a poll error both count as not readable.
    return ::poll(&p, 1, timeout_ms) > 0 && (p.revents & POLLIN);
  }

 private:
  int fd_;
};

class V4l2Source final : public CameraSource {
 public:
  explicit V4l2Source(std::string path) : path_(std::move(path)) {}
  explicit V4l2Source(std::unique_ptr<V4l2Io> io) : io_(std::move(io)) {}

  // io_ is null only when no device was ever opened. Teardown stops the stream, unmaps each
  // buffer, then issues a REQBUFS with a zero count to free the driver's buffers. io_ is destroyed
  // after this body, so the descriptor closes last. A source whose open failed part way still
  // unmaps what it mapped.
  ~V4l2Source() override {
    if (!io_) return;
    if (streaming_) {
      int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      io_->xioctl(VIDIOC_STREAMOFF, &type);
    }
    for (auto& b : buffers_) io_->unmap(b.addr, b.length);
    if (!buffers_.empty()) {
      v4l2_requestbuffers req{};
      req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      req.memory = V4L2_MEMORY_MMAP;
      io_->xioctl(VIDIOC_REQBUFS, &req);
    }
  }

  SourceStatus open() override {
    // A source built from a path opens its device here, on the camera thread; a source built from
    // an io uses that io.
    if (!io_) {
      auto io = open_v4l2_device(path_);
      if (!io) return std::unexpected(io.error());
      io_ = std::move(*io);
    }
    auto format = negotiate(*io_);
    if (!format) return std::unexpected(format.error());
    format_ = *format;

    v4l2_requestbuffers req{};
    req.count = kBufferCount;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    // On return, req.count holds the number of buffers the driver granted; zero means it granted
    // none.
    if (int rc = io_->xioctl(VIDIOC_REQBUFS, &req); rc != 0 || req.count == 0) {
      return std::unexpected(std::string("cannot get capture buffers: ") +
                             (rc ? std::strerror(rc) : "none offered"));
    }
    for (std::uint32_t i = 0; i < req.count; ++i) {
      v4l2_buffer b{};
      b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      b.memory = V4L2_MEMORY_MMAP;
      b.index = i;
      if (int rc = io_->xioctl(VIDIOC_QUERYBUF, &b); rc != 0) {
        return std::unexpected(std::string("cannot query a capture buffer: ") + std::strerror(rc));
      }
      // Each buffer is recorded before it is queued, so the destructor unmaps it even if queueing
      // fails.
      void* addr = io_->map(b.length, b.m.offset);
      if (!addr) return std::unexpected(std::string("cannot map a capture buffer"));
      buffers_.push_back({addr, b.length});
      if (int rc = io_->xioctl(VIDIOC_QBUF, &b); rc != 0) {
        return std::unexpected(std::string("cannot queue a capture buffer: ") + std::strerror(rc));
      }
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Every buffer is queued before STREAMON, so the driver has all of them to fill.
    if (int rc = io_->xioctl(VIDIOC_STREAMON, &type); rc != 0) {
      return std::unexpected(std::string("cannot start the stream: ") + std::strerror(rc));
    }
    streaming_ = true;
    return {};
  }

  FrameResult next_frame() override {
    // The device was opened non-blocking, so DQBUF is only asked once poll reports a ready buffer.
    if (!io_->wait_readable(kFrameWaitMs)) return std::unexpected(std::string("no frame in time"));
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    if (int rc = io_->xioctl(VIDIOC_DQBUF, &b); rc != 0) {
      return std::unexpected(std::string("cannot take a frame: ") + std::strerror(rc));
    }
    if (b.index >= buffers_.size()) return std::unexpected(std::string("unknown capture buffer"));
    const auto& buf = buffers_[b.index];
    // A bytesused of 0 is taken as the whole buffer. Any other value is capped at the mapped
    // length, so pack_rows never reads past the mapping.
    const std::size_t used =
        b.bytesused ? std::min<std::size_t>(b.bytesused, buf.length) : buf.length;
    CapturedFrame frame{format_.width, format_.height, format_.format,
                        pack_rows(format_, static_cast<const std::uint8_t*>(buf.addr), used)};
    // The flag is read before b is handed back to QBUF.
    const bool damaged = (b.flags & V4L2_BUF_FLAG_ERROR) != 0;
    // The buffer goes back to the driver at once; the frame owns a copy.
    io_->xioctl(VIDIOC_QBUF, &b);
    if (damaged) return std::unexpected(std::string("damaged frame"));
    return frame;
  }

 private:
  struct Mapped {
    void* addr;
    std::size_t length;
  };
  std::string path_;
  std::unique_ptr<V4l2Io> io_;
  V4l2Format format_;
  std::vector<Mapped> buffers_;
  bool streaming_ = false;
};

}  // namespace

std::expected<std::unique_ptr<V4l2Io>, std::string> open_v4l2_device(const std::string& path) {
  // O_NONBLOCK pairs with the poll in next_frame, and O_CLOEXEC keeps the descriptor out of child
  // processes.
  int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(path + ": " + std::strerror(errno));
  // The descriptor is wrapped at once, so each early return below closes it.
  auto io = std::make_unique<DeviceIo>(fd);
  v4l2_capability cap{};
  if (io->xioctl(VIDIOC_QUERYCAP, &cap) != 0) return std::unexpected(path + ": not a V4L2 device");
  // When the driver reports per-node capabilities, those describe this node; otherwise the
  // driver-wide set is used.
  const auto caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) {
    return std::unexpected(path + ": not a streaming capture device");
  }
  return io;
}

std::optional<PixelFormat> accepted_fourcc(std::uint32_t fourcc) {
  switch (fourcc) {
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG:
      return PixelFormat::Mjpeg;
    case V4L2_PIX_FMT_YUYV:
      return PixelFormat::Yuyv;
    case V4L2_PIX_FMT_NV12:
      return PixelFormat::Nv12;
    case V4L2_PIX_FMT_RGB24:
      return PixelFormat::Rgb;
    case V4L2_PIX_FMT_BGR24:
      return PixelFormat::Bgr;
    default:
      return std::nullopt;
  }
}

// Formats the conversion cannot take are skipped before their sizes are asked for.
std::vector<V4l2Mode> list_modes(V4l2Io& io) {
  std::vector<V4l2Mode> modes;
  for (std::uint32_t i = 0; i < 64; ++i) {
    v4l2_fmtdesc desc{};
    desc.index = i;
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (io.xioctl(VIDIOC_ENUM_FMT, &desc) != 0) break;
    if (!accepted_fourcc(desc.pixelformat)) continue;
    for (auto [w, h] : frame_sizes(io, desc.pixelformat)) {
      add_intervals(io, desc.pixelformat, w, h, modes);
    }
  }
  return modes;
}

std::optional<V4l2Mode> choose_mode(const std::vector<V4l2Mode>& modes, FormatRequest request) {
  if (modes.empty()) return std::nullopt;
  // Compared as a tuple: size gap first, then rate gap. For example, 1280x720 at 30 fps (size gap
  // about 734) loses to 1920x1080 at 15 fps (size gap 0).
  auto closest = [](const V4l2Mode& m) {
    const double size_gap =
        std::hypot(double(m.width) - kWantWidth, double(m.height) - kWantHeight);
    return std::tuple(size_gap, std::abs(m.fps() - kWantFps));
  };
  auto fastest = [](const V4l2Mode& m) {
    // Negating rate and area turns the preference into a minimum search: the highest rate wins,
    // then the largest area, then the format rank.
    return std::tuple(-m.fps(), -double(m.width) * m.height, format_rank(m.fourcc));
  };
  if (request == FormatRequest::Closest) {
    // Only motion JPEG is asked for here; without it the request fails and the fallback runs.
    std::optional<V4l2Mode> best;
    for (const auto& m : modes) {
      if (accepted_fourcc(m.fourcc) != PixelFormat::Mjpeg) continue;
      if (!best || closest(m) < closest(*best)) best = m;
    }
    return best;
  }
  // modes is non-empty here, so min_element always yields a mode to dereference.
  return *std::min_element(modes.begin(), modes.end(),
                           [&](const auto& a, const auto& b) { return fastest(a) < fastest(b); });
}

std::expected<V4l2Format, std::string> apply_mode(V4l2Io& io, const V4l2Mode& mode) {
  v4l2_format f{};
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  f.fmt.pix.width = mode.width;
  f.fmt.pix.height = mode.height;
  f.fmt.pix.pixelformat = mode.fourcc;
  f.fmt.pix.field = V4L2_FIELD_ANY;
  const auto wanted = std::to_string(mode.width) + "x" + std::to_string(mode.height) + " " +
                      fourcc_text(mode.fourcc);
  if (int rc = io.xioctl(VIDIOC_S_FMT, &f); rc != 0) {
    return std::unexpected("the camera refused " + wanted + ": " + std::strerror(rc));
  }
  // The driver may alter the request. The returned format is what it will deliver, so it is
  // checked again, and its actual size and line length are used.
  auto format = accepted_fourcc(f.fmt.pix.pixelformat);
  if (!format || f.fmt.pix.width == 0 || f.fmt.pix.height == 0) {
    return std::unexpected("the camera offered " + fourcc_text(f.fmt.pix.pixelformat) +
                           " instead of " + wanted);
  }
  if (mode.interval_num != 0) {
    // The frame rate is a wish: a camera that keeps its own still delivers frames.
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    parm.parm.capture.timeperframe.numerator = mode.interval_num;
    parm.parm.capture.timeperframe.denominator = mode.interval_den;
    io.xioctl(VIDIOC_S_PARM, &parm);
  }
  // bytesperline from the driver becomes pack_rows' stride.
  return V4l2Format{*format, f.fmt.pix.pixelformat, f.fmt.pix.width, f.fmt.pix.height,
                    f.fmt.pix.bytesperline};
}

std::expected<V4l2Format, std::string> negotiate(V4l2Io& io) {
  const auto modes = list_modes(io);
  if (modes.empty()) {
    return std::unexpected(
        std::string("the camera offers none of motion JPEG, YUYV, NV12, RGB24 or BGR24"));
  }
  // If the closest motion-JPEG mode is missing or refused, that error is dropped and the fastest
  // mode is tried. Only the second attempt's error reaches the caller.
  if (auto mode = choose_mode(modes, FormatRequest::Closest)) {
    if (auto first = apply_mode(io, *mode)) return first;
  }
  // modes is non-empty, so this choice always yields a mode.
  auto second = apply_mode(io, *choose_mode(modes, FormatRequest::HighestFrameRate));
  if (second) return second;
  return std::unexpected(second.error());
}

std::unique_ptr<CameraSource> make_v4l2_source(std::string device_path) {
  return std::make_unique<V4l2Source>(std::move(device_path));
}

std::unique_ptr<CameraSource> make_v4l2_source(std::unique_ptr<V4l2Io> io) {
  return std::make_unique<V4l2Source>(std::move(io));
}

}  // namespace quillmere::desktop::camera
