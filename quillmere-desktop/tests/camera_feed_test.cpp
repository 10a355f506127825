/*
 * Tests CameraFeed, which runs a CameraSource on its own thread and hands the newest converted
 * frame to the caller through latest(). The scripted sources record their calls and their
 * destruction in a shared Probe, because the feed's thread owns the source. The tests poll that
 * Probe through eventually() rather than sleeping for fixed times. The cases cover keeping only
 * the newest waiting frame, stopping and releasing the source on destruction, retrying failed
 * frames, reporting an open failure on standard error, skipping frames that cannot be converted,
 * and parsing source settings.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "camera/feed.hpp"

namespace qc = quillmere::desktop::camera;
using quillmere::PixelFormat;
using quillmere::YFrame;

namespace {

// What a scripted source saw, shared with the test because the camera thread owns the source.
struct Probe {
  // Atomic, because the camera thread increments it while the test thread reads it.
  std::atomic<int> calls{0};
  std::atomic<bool> destroyed{false};
};

// Delivers `count` 2 x 1 RGB frames whose grey level is the frame number, then only failures.
class ScriptedSource final : public qc::CameraSource {
 public:
  // A negative count means unlimited frames. A non-empty open_error makes open() fail with that
  // text.
  ScriptedSource(std::shared_ptr<Probe> probe, int count, std::string open_error = {})
      : probe_(std::move(probe)), count_(count), open_error_(std::move(open_error)) {}
  ~ScriptedSource() override { probe_->destroyed = true; }

  qc::SourceStatus open() override {
    if (!open_error_.empty()) return std::unexpected(open_error_);
    return {};
  }
  qc::FrameResult next_frame() override {
    // n counts calls from 1. With a count of 3, calls 1 to 3 give greys 1, 2 and 3, and call 4
    // onward fails.
    int n = ++probe_->calls;
    if (count_ >= 0 && n > count_) return std::unexpected(std::string("no frame"));
    auto v = static_cast<std::uint8_t>(n);
    return qc::CapturedFrame{2, 1, PixelFormat::Rgb, {v, v, v, v, v, v}};
  }

 private:
  std::shared_ptr<Probe> probe_;
  int count_;
  std::string open_error_;
};

// Checks up to 500 times, 2 ms apart, which is about a second, and then once more.
template <typename Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 500; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return pred();
}

// Reads each thread's comm file under /proc/self/task, so it works only on Linux.
bool thread_named(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    if (comm == name) return true;
  }
  return false;
}

// The factory captures the probe by value, so the source built on the feed thread shares the
// test's counters. EXPECT is used instead of ASSERT because the helper returns a value, and a
// failed start gives null.
std::unique_ptr<qc::CameraFeed> start_scripted(std::shared_ptr<Probe> probe, int count,
                                               std::string open_error = {}) {
  auto feed = qc::CameraFeed::start(
      [=] { return std::make_unique<ScriptedSource>(probe, count, open_error); });
  EXPECT_TRUE(feed.has_value());
  return feed ? std::move(*feed) : nullptr;
}

TEST(CameraFeed, LatestKeepsOnlyTheNewestWaitingFrame) {
  auto probe = std::make_shared<Probe>();
  auto feed = start_scripted(probe, 3);
  // Three frames were captured before the interface looked: the third found the channel full.
  ASSERT_TRUE(eventually([&] { return probe->calls >= 4; }));
  auto frame = feed->latest();
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->width, 2u);
  EXPECT_EQ(frame->height, 1u);
  // Grey 2 through the luma weights: (77 + 150 + 29) * 2 >> 8.
  EXPECT_EQ(frame->luma, (quillmere::Bytes{2, 2}));
  // Taking a frame empties the slot, so a second call finds nothing.
  EXPECT_FALSE(feed->latest().has_value());
}

TEST(CameraFeed, DroppingStopsCaptureAndClosesTheSource) {
  auto probe = std::make_shared<Probe>();
  auto feed = start_scripted(probe, -1);
  ASSERT_TRUE(eventually([&] { return probe->calls >= 10; }));
  // Linux keeps 15 characters of a thread's name.
  EXPECT_TRUE(thread_named("quillmere-camer"));
  feed.reset();
  // The destructor joined the thread, which released the source on its way out.
  EXPECT_TRUE(probe->destroyed);
  // The count is sampled after the reset and checked again 20 ms later, which shows that no
  // next_frame call happens after destruction.
  int calls = probe->calls;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(probe->calls, calls);
}

TEST(CameraFeed, FailedFramesAreRetriedUntilStopped) {
  auto probe = std::make_shared<Probe>();
  // A count of 0 makes every call fail. Reaching two calls shows the feed keeps trying after a
  // failure.
  auto feed = start_scripted(probe, 0);
  ASSERT_TRUE(eventually([&] { return probe->calls >= 2; }));
  EXPECT_FALSE(feed->latest().has_value());
  feed.reset();
  EXPECT_TRUE(probe->destroyed);
}

TEST(CameraFeed, CameraThatNeverOpensReportsOnStderrAndDropsPromptly) {
  auto probe = std::make_shared<Probe>();
  testing::internal::CaptureStderr();
  auto feed = start_scripted(probe, 5, "no such device");
  // The source is destroyed without next_frame ever being called, because the thread gives up
  // after open fails.
  ASSERT_TRUE(eventually([&] { return probe->destroyed.load(); }));
  EXPECT_FALSE(feed->latest().has_value());
  feed.reset();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "camera: no such device\n");
  EXPECT_EQ(probe->calls, 0);
}

// First a frame that cannot be converted (NV12 needs an even size), then a good grey one.
class BadThenGoodSource final : public qc::CameraSource {
 public:
  explicit BadThenGoodSource(std::shared_ptr<Probe> probe) : probe_(std::move(probe)) {}
  qc::SourceStatus open() override { return {}; }
  qc::FrameResult next_frame() override {
    int n = ++probe_->calls;
    // 641 × 720 bytes is exactly 641 × 480 × 1.5, the NV12 size for the odd width.
    if (n == 1) return qc::CapturedFrame{641, 480, PixelFormat::Nv12, quillmere::Bytes(641 * 720)};
    if (n == 2) return qc::CapturedFrame{1, 1, PixelFormat::Rgb, {200, 200, 200}};
    return std::unexpected(std::string("no frame"));
  }

 private:
  std::shared_ptr<Probe> probe_;
};

TEST(CameraFeed, UnconvertibleFramesAreSkipped) {
  auto probe = std::make_shared<Probe>();
  testing::internal::CaptureStderr();
  auto feed = qc::CameraFeed::start([=] { return std::make_unique<BadThenGoodSource>(probe); });
  ASSERT_TRUE(feed.has_value());
  ASSERT_TRUE(eventually([&] { return probe->calls >= 3; }));
  auto frame = (*feed)->latest();
  feed->reset();
  // An unconvertible frame is skipped silently, with nothing written to standard error.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->width, 1u);
  EXPECT_EQ(frame->luma, quillmere::Bytes{200});
}

TEST(CameraFeed, UnknownSourceSettingFailsToOpen) {
  // An unknown setting still yields a source object. The failure appears only at open(), and its
  // message names the setting.
  auto source = qc::make_camera_source("webcam:1");
  auto opened = source->open();
  ASSERT_FALSE(opened.has_value());
  EXPECT_NE(opened.error().find("webcam:1"), std::string::npos);
}

TEST(CameraFeed, ParsesX11Targets) {
  struct Case {
    const char* text;
    bool ok;
    std::string display;
    std::int32_t x, y;
    std::uint32_t w, h;
  };
  // The display before '/' is optional, and exactly four numbers must follow. A zero size, a
  // non-number, or nothing after the slash is refused.
  const Case cases[] = {
      {"0,0,1180,760", true, "", 0, 0, 1180, 760},
      {":91/10,20,30,40", true, ":91", 10, 20, 30, 40},
      {"host:0.0/1,2,3,4", true, "host:0.0", 1, 2, 3, 4},
      {"1,2,3", false, "", 0, 0, 0, 0},
      {"1,2,3,4,5", false, "", 0, 0, 0, 0},
      {"1,2,0,4", false, "", 0, 0, 0, 0},
      {"a,2,3,4", false, "", 0, 0, 0, 0},
      {":0/", false, "", 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = qc::parse_x11_target(c.text);
    ASSERT_EQ(t.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(t->display, c.display);
    EXPECT_EQ(t->x, c.x);
    EXPECT_EQ(t->y, c.y);
    EXPECT_EQ(t->width, c.w);
    EXPECT_EQ(t->height, c.h);
  }
}

}  // namespace
