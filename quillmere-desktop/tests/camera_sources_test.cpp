// The test sources: a folder of pictures and a region of a virtual X display.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "camera/feed.hpp"
#include "camera/source.hpp"
#include "decode/decode.hpp"
#include "quillmere/qr.hpp"
#include "test_dir.hpp"

namespace qc = quillmere::desktop::camera;
namespace fs = std::filesystem;
using quillmere::Bytes;

// Spawned children get this process's environment, including PATH and the display settings.
extern char** environ;

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>

namespace {

// Finds argv[0] on PATH, waits for it and returns its exit status. It returns -1 if the spawn
// fails or the child ends without exiting normally.
int run(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class FramesFolder : public ::testing::Test {
 protected:
  // Each test gets a new empty directory.
  void SetUp() override { dir_ = qm_test::fresh_test_dir("camera-frames-test"); }
  // A flat grey picture; the width tells the pictures apart.
  void picture(const std::string& name, int width, int grey) {
    // ImageMagick's convert writes a flat picture `width` pixels wide and 3 tall. TrueColor keeps
    // it RGB instead of letting it be stored as greyscale.
    ASSERT_EQ(run({"convert", "-size", std::to_string(width) + "x3",
                   "xc:rgb(" + std::to_string(grey) + "," + std::to_string(grey) + "," +
                       std::to_string(grey) + ")",
                   "-type", "TrueColor", (dir_ / name).string()}),
              0);
  }
  fs::path dir_;
};

// Names sort as a, b, c regardless of extension case. The text file is ignored, and the fourth
// read wraps around to the first picture.
TEST_F(FramesFolder, ReplaysPicturesInNameOrderAndLoops) {
  picture("b.png", 5, 100);
  picture("a.png", 4, 10);
  picture("c.JPG", 6, 200);
  std::ofstream(dir_ / "notes.txt") << "not a picture";
  auto source = qc::make_camera_source("frames:" + dir_.string());
  ASSERT_TRUE(source->open().has_value());
  std::vector<std::uint32_t> widths;
  for (int i = 0; i < 4; ++i) {
    auto f = source->next_frame();
    ASSERT_TRUE(f.has_value()) << f.error();
    // 3 bytes per pixel times 3 rows, so a width of 4 gives 36 bytes.
    ASSERT_EQ(f->bytes.size(), std::size_t{f->width} * 3 * 3);
    widths.push_back(f->width);
    if (f->width == 4) {
      EXPECT_EQ(f->bytes[0], 10);
    }
  }
  EXPECT_EQ(widths, (std::vector<std::uint32_t>{4, 5, 6, 4}));
}

// A folder holding only a non-picture and a folder that does not exist both fail at open().
TEST_F(FramesFolder, EmptyOrMissingFolderFailsToOpen) {
  std::ofstream(dir_ / "notes.txt") << "not a picture";
  EXPECT_FALSE(qc::make_frames_source(dir_)->open().has_value());
  EXPECT_FALSE(qc::make_frames_source(dir_ / "missing")->open().has_value());
}

TEST_F(FramesFolder, FeedReadsTheSourceNamedInTheEnvironment) {
  picture("only.png", 8, 200);
  // start() with no factory reads QUILLMERE_CAMERA. The variable is removed as soon as start
  // returns, so the feed must have read it by then.
  setenv("QUILLMERE_CAMERA", ("frames:" + dir_.string()).c_str(), 1);
  auto feed = qc::CameraFeed::start();
  unsetenv("QUILLMERE_CAMERA");
  ASSERT_TRUE(feed.has_value());
  std::optional<quillmere::YFrame> frame;
  // Polls up to 500 times, 4 ms apart, until the feed thread has delivered a frame.
  for (int i = 0; i < 500 && !frame; ++i) {
    frame = (*feed)->latest();
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->width, 8u);
  EXPECT_EQ(frame->height, 3u);
  // 8 × 3 pixels give 24 luma bytes, and a grey of 200 stays 200.
  EXPECT_EQ(frame->luma, Bytes(24, 200));
}

// A private Xvfb for the test, on a display number it picks itself.
class VirtualDisplay : public ::testing::Test {
 protected:
  // With -displayfd, Xvfb picks a free display number and writes it to the pipe, ending with a
  // newline. -noreset keeps the screen contents after the last client disconnects. The child
  // closes the read end, and its standard error goes to /dev/null.
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::vector<std::string> argv = {"Xvfb",      "-displayfd", std::to_string(fds[1]),
                                     "-screen",   "0",          "320x240x24",
                                     "-nolisten", "tcp",        "-noreset"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its copy of the write end, so a read sees end of file if Xvfb exits
    // without writing.
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      pid_ = -1;
      GTEST_SKIP() << "Xvfb is not installed";
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    name_ = ":" + number;
  }
  void TearDown() override {
    // Only a server that was actually started is sent SIGTERM and reaped.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid_ = -1;
  std::string name_;
};

// The 50 × 50 region starts at (5, 15). The white rectangle, covering x 10 to 39 and y 20 to 59 on
// screen, maps to x 5 to 34 and y 5 to 44 inside the region.
TEST_F(VirtualDisplay, GrabsARegionOfTheScreen) {
  // Black screen with a white rectangle at (10, 20), 30 x 40.
  Display* d = XOpenDisplay(name_.c_str());
  ASSERT_NE(d, nullptr);
  Window root = DefaultRootWindow(d);
  GC gc = DefaultGC(d, DefaultScreen(d));
  XSetForeground(d, gc, BlackPixel(d, DefaultScreen(d)));
  XFillRectangle(d, root, gc, 0, 0, 320, 240);
  XSetForeground(d, gc, WhitePixel(d, DefaultScreen(d)));
  XFillRectangle(d, root, gc, 10, 20, 30, 40);
  XSync(d, False);

  auto source = qc::make_camera_source("x11:" + name_ + "/5,15,50,50");
  auto opened = source->open();
  ASSERT_TRUE(opened.has_value()) << opened.error();
  auto frame = source->next_frame();
  XCloseDisplay(d);
  ASSERT_TRUE(frame.has_value()) << frame.error();
  auto luma = quillmere::camera_to_luma(frame->format, frame->bytes, frame->width, frame->height);
  ASSERT_TRUE(luma.has_value());
  ASSERT_EQ(luma->width, 50u);
  ASSERT_EQ(luma->height, 50u);
  for (std::uint32_t y = 0; y < 50; ++y) {
    for (std::uint32_t x = 0; x < 50; ++x) {
      const bool inside = x >= 5 && x < 35 && y >= 5 && y < 45;
      ASSERT_EQ(luma->luma[y * 50 + x], inside ? 255 : 0) << x << "," << y;
    }
  }
}

TEST_F(VirtualDisplay, FeedAndReaderReadACodeShownOnTheScreen) {
  // The payload includes the bytes 0x00 and 0xff, so binary content must come through the code
  // intact.
  const Bytes payload = {'Q', 'M', 'F', '1', 0x00, 0x7f, 0xff};
  auto matrix = quillmere::encode_qr_matrix(payload, 3, quillmere::QrEcc::M);
  ASSERT_TRUE(matrix.has_value());
  Display* d = XOpenDisplay(name_.c_str());
  ASSERT_NE(d, nullptr);
  Window root = DefaultRootWindow(d);
  GC gc = DefaultGC(d, DefaultScreen(d));
  XSetForeground(d, gc, WhitePixel(d, DefaultScreen(d)));
  // The white fill around the code gives the reader a light background and margin.
  XFillRectangle(d, root, gc, 0, 0, 320, 240);
  XSetForeground(d, gc, BlackPixel(d, DefaultScreen(d)));
  for (std::uint32_t y = 0; y < matrix->width; ++y) {
    for (std::uint32_t x = 0; x < matrix->width; ++x) {
      if (matrix->dark(x, y)) {
        // Each module is drawn as a 4 × 4 pixel square, offset by (60, 30) on screen.
        XFillRectangle(d, root, gc, static_cast<int>(60 + x * 4), static_cast<int>(30 + y * 4), 4,
                       4);
      }
    }
  }
  XSync(d, False);
  // The drawing stays on the screen after this client disconnects, because the server was started
  // with -noreset.
  XCloseDisplay(d);

  setenv("QUILLMERE_CAMERA", ("x11:" + name_ + "/20,10,240,200").c_str(), 1);
  auto feed = qc::CameraFeed::start();
  unsetenv("QUILLMERE_CAMERA");
  ASSERT_TRUE(feed.has_value());
  auto reader = quillmere::desktop::decode::DecodeWorker::start();
  ASSERT_TRUE(reader.has_value());
  std::vector<quillmere::Payloads> results;
  // Frames are offered as they arrive, and results are polled up to 1000 times, 5 ms apart.
  for (int i = 0; i < 1000 && results.empty(); ++i) {
    if (auto frame = (*feed)->latest()) (*reader)->offer(std::move(*frame), {1, 1});
    results = (*reader)->results();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results.front(), quillmere::Payloads{payload});
}

TEST_F(VirtualDisplay, RefusesARegionOutsideTheScreen) {
  // 300 + 50 = 350 runs past the 320-pixel screen width, so open() fails with a message mentioning
  // "outside".
  auto source = qc::make_camera_source("x11:" + name_ + "/300,0,50,50");
  auto opened = source->open();
  ASSERT_FALSE(opened.has_value());
  EXPECT_NE(opened.error().find("outside"), std::string::npos);
}

}  // namespace
