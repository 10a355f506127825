/*
 * Tests V4L2 format negotiation and streaming against FakeV4l2, a scripted V4l2Io that answers the
 * ioctl requests the camera code makes. The fake lists formats, sizes and frame intervals from its
 * table, and records every S_FMT and S_PARM request. It can refuse chosen modes or swap in another
 * fourcc, and it serves one fixed picture through at most two buffers, queued by QBUF and drained
 * by DQBUF. The negotiation tests check which mode list_modes, choose_mode and negotiate pick and
 * which requests reach the driver. The source tests stream padded YUYV frames and open a device
 * that does not exist.
 */
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <tuple>

#include "camera/v4l2.hpp"

namespace qc = quillmere::desktop::camera;
using quillmere::Bytes;
using quillmere::PixelFormat;

namespace {

// kH264 is a format the camera code leaves out: list_modes never returns it, and it cannot be
// negotiated.
constexpr std::uint32_t kH264 = v4l2_fourcc('H', '2', '6', '4');
constexpr std::uint32_t kGrey = V4L2_PIX_FMT_GREY;
constexpr std::uint32_t kMjpg = V4L2_PIX_FMT_MJPEG;
constexpr std::uint32_t kYuyv = V4L2_PIX_FMT_YUYV;

struct FakeSize {
  std::uint32_t w, h;
  // Frame rates for this size, reported as intervals of 1/fps.
  std::vector<std::uint32_t> fps;
};
struct FakeFormat {
  std::uint32_t fourcc;
  std::vector<FakeSize> sizes;
};

// A scripted camera: lists its modes, accepts or refuses formats, and streams one fixed picture.
class FakeV4l2 final : public qc::V4l2Io {
 public:
  std::vector<FakeFormat> formats;
  // An S_FMT for exactly this fourcc, width and height gets EINVAL. It is still recorded in
  // set_formats first.
  std::set<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> refused;  // fourcc, w, h
  std::optional<std::uint32_t> substitute;  // the driver answers S_FMT with this fourcc
  // Returned as bytesperline in the S_FMT reply, which lets a test pad rows past the pixel data.
  std::uint32_t bytes_per_line = 0;
  Bytes picture;

  // Every S_FMT attempt in order, refused ones included.
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> set_formats;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> set_interval;

  // Returns 0 or an errno value directly. An index past the end gives EINVAL, which ends each
  // enumeration.
  int xioctl(unsigned long request, void* arg) override {
    switch (request) {
      case VIDIOC_ENUM_FMT: {
        auto* d = static_cast<v4l2_fmtdesc*>(arg);
        if (d->index >= formats.size()) return EINVAL;
        d->pixelformat = formats[d->index].fourcc;
        return 0;
      }
      case VIDIOC_ENUM_FRAMESIZES: {
        auto* s = static_cast<v4l2_frmsizeenum*>(arg);
        auto* f = find(s->pixel_format);
        if (!f || s->index >= f->sizes.size()) return EINVAL;
        s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        s->discrete = {f->sizes[s->index].w, f->sizes[s->index].h};
        return 0;
      }
      case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto* iv = static_cast<v4l2_frmivalenum*>(arg);
        auto* f = find(iv->pixel_format);
        if (!f) return EINVAL;
        for (const auto& s : f->sizes) {
          if (s.w != iv->width || s.h != iv->height) continue;
          if (iv->index >= s.fps.size()) return EINVAL;
          iv->type = V4L2_FRMIVAL_TYPE_DISCRETE;
          // 30 fps is reported as an interval of 1/30 second.
          iv->discrete = {1, s.fps[iv->index]};
          return 0;
        }
        return EINVAL;
      }
      case VIDIOC_S_FMT: {
        auto& pix = static_cast<v4l2_format*>(arg)->fmt.pix;
        set_formats.emplace_back(pix.pixelformat, pix.width, pix.height);
        if (refused.contains({pix.pixelformat, pix.width, pix.height})) return EINVAL;
        // Substitution happens after the refusal check, so a refused mode is never substituted.
        if (substitute) pix.pixelformat = *substitute;
        pix.bytesperline = bytes_per_line;
        return 0;
      }
      case VIDIOC_S_PARM: {
        auto& t = static_cast<v4l2_streamparm*>(arg)->parm.capture.timeperframe;
        set_interval = {t.numerator, t.denominator};
        return 0;
      }
      case VIDIOC_REQBUFS: {
        auto* r = static_cast<v4l2_requestbuffers*>(arg);
        // Grants at most two buffers, each holding a copy of the picture.
        r->count = std::min<std::uint32_t>(r->count, 2);
        buffers.assign(r->count, picture);
        return 0;
      }
      case VIDIOC_QUERYBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        b->length = static_cast<std::uint32_t>(picture.size());
        // The offset is the buffer index, so map() can find the buffer from it.
        b->m.offset = b->index;
        return 0;
      }
      case VIDIOC_QBUF:
        queued.push_back(static_cast<v4l2_buffer*>(arg)->index);
        return 0;
      case VIDIOC_DQBUF: {
        // EAGAIN when nothing is queued, as a non-blocking dequeue answers.
        if (queued.empty()) return EAGAIN;
        auto* b = static_cast<v4l2_buffer*>(arg);
        b->index = queued.front();
        b->bytesused = static_cast<std::uint32_t>(picture.size());
        queued.pop_front();
        return 0;
      }
      case VIDIOC_STREAMON:
      case VIDIOC_STREAMOFF:
        return 0;
      default:
        return ENOTTY;
    }
  }
  // The offset is used as an index, and at() throws if it is out of range.
  void* map(std::size_t, std::uint32_t offset) override { return buffers.at(offset).data(); }
  void unmap(void*, std::size_t) override {}
  // Readable only while a buffer is queued. The timeout is ignored.
  bool wait_readable(int) override { return !queued.empty(); }

 private:
  const FakeFormat* find(std::uint32_t fourcc) const {
    for (const auto& f : formats)
      if (f.fourcc == fourcc) return &f;
    return nullptr;
  }
  std::vector<Bytes> buffers;
  std::deque<std::uint32_t> queued;
};

// A typical webcam: fast small modes, slow uncompressed full HD, motion JPEG full HD at 30.
std::vector<FakeFormat> webcam() {
  // Two formats offer full HD: YUYV only at 5 fps, and H.264, which is excluded. Motion JPEG
  // offers both 1280 × 720 and 1920 × 1080.
  return {
      {kYuyv, {{640, 480, {30, 15}}, {1920, 1080, {5}}}},
      {kH264, {{1920, 1080, {30}}}},
      {kMjpg, {{1280, 720, {60, 30}}, {1920, 1080, {30, 15}}}},
  };
}

TEST(V4l2Negotiation, PrefersMotionJpegFullHdAt30) {
  FakeV4l2 cam;
  cam.formats = webcam();
  // Motion JPEG at 1920 × 1080 is accepted on the first try, so exactly one S_FMT is sent,
  // followed by an S_PARM of 1/30.
  auto f = qc::negotiate(cam);
  ASSERT_TRUE(f.has_value()) << f.error();
  EXPECT_EQ(f->format, PixelFormat::Mjpeg);
  EXPECT_EQ(cam.set_formats, (decltype(cam.set_formats){{kMjpg, 1920, 1080}}));
  EXPECT_EQ(cam.set_interval, (std::pair<std::uint32_t, std::uint32_t>{1, 30}));
  // Unsupported formats never become candidates.
  for (const auto& m : qc::list_modes(cam)) EXPECT_NE(m.fourcc, kH264);
}

TEST(V4l2Negotiation, FallsBackToTheHighestFrameRate) {
  FakeV4l2 cam;
  cam.formats = webcam();
  // With the first choice refused, the fastest mode wins. Motion JPEG 1280 × 720 at 60 beats YUYV
  // 640 × 480 at 30, and its 1/60 interval is set.
  cam.refused = {{kMjpg, 1920, 1080}};
  auto f = qc::negotiate(cam);
  ASSERT_TRUE(f.has_value()) << f.error();
  EXPECT_EQ(cam.set_formats, (decltype(cam.set_formats){{kMjpg, 1920, 1080}, {kMjpg, 1280, 720}}));
  EXPECT_EQ(cam.set_interval, (std::pair<std::uint32_t, std::uint32_t>{1, 60}));
  EXPECT_EQ(f->width, 1280u);
}

TEST(V4l2Negotiation, ChoosesByRequest) {
  struct Case {
    const char* name;
    std::vector<FakeFormat> formats;
    qc::FormatRequest request;
    qc::V4l2Mode want;
  };
  // Closest considers only motion JPEG, and size outranks frame rate there. Against full HD, 1600
  // × 1200 is picked over 640 × 480 and 3840 × 2160. HighestFrameRate breaks the tie at 90 fps
  // with the larger picture.
  const Case cases[] = {
      {"only motion JPEG is asked for",
       {{kYuyv, {{1920, 1080, {30}}}}, {kMjpg, {{1280, 720, {30}}}}},
       qc::FormatRequest::Closest,
       {kMjpg, 1280, 720, 1, 30}},
      {"size before frame rate",
       {{kMjpg, {{1920, 1080, {10}}, {1280, 720, {30}}}}},
       qc::FormatRequest::Closest,
       {kMjpg, 1920, 1080, 1, 10}},
      {"nearest size when full HD is missing",
       {{kMjpg, {{640, 480, {30}}, {1600, 1200, {30}}, {3840, 2160, {30}}}}},
       qc::FormatRequest::Closest,
       {kMjpg, 1600, 1200, 1, 30}},
      {"fastest, larger picture breaking ties",
       {{kYuyv, {{640, 480, {90}}, {1280, 720, {90}}}}, {kMjpg, {{1920, 1080, {30}}}}},
       qc::FormatRequest::HighestFrameRate,
       {kYuyv, 1280, 720, 1, 90}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeV4l2 cam;
    cam.formats = c.formats;
    auto m = qc::choose_mode(qc::list_modes(cam), c.request);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(*m, c.want);
  }
}

TEST(V4l2Negotiation, CameraWithoutMotionJpegGetsItsFastestMode) {
  FakeV4l2 cam;
  cam.formats = {{kYuyv, {{1920, 1080, {5}}, {640, 480, {30}}}},
                 {V4L2_PIX_FMT_NV12, {{1280, 720, {10}}}}};
  // With no motion JPEG, Closest finds nothing, and negotiate falls back to the fastest mode. YUYV
  // 640 × 480 at 30 beats NV12 at 10 and full HD YUYV at 5.
  EXPECT_FALSE(qc::choose_mode(qc::list_modes(cam), qc::FormatRequest::Closest).has_value());
  auto f = qc::negotiate(cam);
  ASSERT_TRUE(f.has_value()) << f.error();
  EXPECT_EQ(f->format, PixelFormat::Yuyv);
  EXPECT_EQ(cam.set_formats, (decltype(cam.set_formats){{kYuyv, 640, 480}}));
}

TEST(V4l2Negotiation, RefusesCamerasWithoutAcceptedFormats) {
  FakeV4l2 only_unsupported;
  only_unsupported.formats = {{kH264, {{1920, 1080, {30}}}}, {kGrey, {{640, 480, {30}}}}};
  // When neither format is accepted, no S_FMT is sent at all, and the error says "none of".
  auto f = qc::negotiate(only_unsupported);
  ASSERT_FALSE(f.has_value());
  EXPECT_NE(f.error().find("none of"), std::string::npos);
  EXPECT_TRUE(only_unsupported.set_formats.empty());

  // A driver that answers with a format we cannot convert fails both requests.
  FakeV4l2 substituting;
  substituting.formats = webcam();
  substituting.substitute = kGrey;
  EXPECT_FALSE(qc::negotiate(substituting).has_value());
  // Two S_FMT requests show that both the first choice and the fallback were tried before failing.
  EXPECT_EQ(substituting.set_formats.size(), 2u);
}

TEST(V4l2Source, StreamsFramesWithPaddedRows) {
  auto cam = std::make_unique<FakeV4l2>();
  // YUYV, 2 x 2 pixels, rows padded to 8 bytes: a black and a white pixel per row.
  cam->formats = {{kYuyv, {{2, 2, {30}}}}};
  // A 2 × 2 YUYV picture has 4 bytes of pixels per row, so each 8-byte row ends with 4 padding
  // bytes, the 9s, that the conversion must skip.
  cam->bytes_per_line = 8;
  cam->picture = {16, 128, 235, 128, 9, 9, 9, 9, 235, 128, 16, 128, 9, 9, 9, 9};
  auto source = qc::make_v4l2_source(std::unique_ptr<qc::V4l2Io>(std::move(cam)));
  ASSERT_TRUE(source->open().has_value());
  // Three reads with only two buffers succeed only if each buffer is queued again after use.
  for (int i = 0; i < 3; ++i) {  // buffers cycle back to the driver
    auto frame = source->next_frame();
    ASSERT_TRUE(frame.has_value()) << frame.error();
    EXPECT_EQ(frame->format, PixelFormat::Yuyv);
    auto luma = quillmere::camera_to_luma(frame->format, frame->bytes, frame->width, frame->height);
    ASSERT_TRUE(luma.has_value());
    EXPECT_EQ(luma->luma, (Bytes{0, 255, 255, 0}));
  }
}

TEST(V4l2Source, MissingDeviceFailsToOpen) {
  // A real device path is opened through the system, and the error names that path.
  auto source = qc::make_v4l2_source(std::string("/nonexistent/video0"));
  auto opened = source->open();
  ASSERT_FALSE(opened.has_value());
  EXPECT_NE(opened.error().find("/nonexistent/video0"), std::string::npos);
}

}  // namespace
