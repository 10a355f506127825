// Drives the real window under a virtual X server: clicks go through the toolkit's input like
// a pointer's would, and every screen visited is saved as a PNG into the build folder.

#include <GLFW/glfw3.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vips/vips8>

#include "app/app.hpp"
#include "ui/format.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"
#include "window/vips_init.hpp"
#include "window/window.hpp"

namespace qd = quillmere::desktop;
namespace fs = std::filesystem;
using qd::Screen;

namespace {

fs::path build_dir() {
  const char* b = std::getenv("QM_BINARY_DIR");
  return b && *b ? fs::path(b) : fs::path(QM_BINARY_DIR);
}

struct Pointer {
  ImVec2 pos{-FLT_MAX, -FLT_MAX};
  bool down = false;
};

class UiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    config_ = build_dir() / "ui-test-config";
    fs::remove_all(config_);
    setenv("QUILLMERE_CONFIG_DIR", config_.c_str(), 1);
    shots_ = build_dir() / "ui-shots";
    fs::create_directories(shots_);
    auto w = qd::AppWindow::open();
    ASSERT_TRUE(w.has_value()) << w.error().display();
    window_ = std::move(*w).release();
    window_->input_hook = [](ImGuiIO& io) {
      io.MousePos = pointer_.pos;
      io.MouseDown[0] = pointer_.down;
    };
  }
  static void TearDownTestSuite() {
    delete window_;
    window_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(window_, nullptr);
    app_ = qd::QuillmereApp::create(qd::make_backend(), {});
    frames(3);
  }

  void frames(int n) {
    for (int i = 0; i < n; ++i) window_->draw_frame(*app_);
  }

  // Move, hold for two frames, release, then let the new state draw.
  void click(const std::string& id) {
    frames(1);
    const auto r = qd::ui::widget_rect(id);
    ASSERT_TRUE(r.has_value()) << "no widget " << id;
    pointer_.pos = ImVec2((r->x + r->z) / 2, (r->y + r->w) / 2);
    pointer_.down = false;
    frames(1);
    pointer_.down = true;
    frames(2);
    pointer_.down = false;
    frames(1);
    pointer_.pos = ImVec2(-FLT_MAX, -FLT_MAX);
    frames(2);
  }

  qd::RgbaImage shot(const std::string& name) {
    frames(1);
    window_->capture_next = true;
    frames(1);
    const qd::RgbaImage img = window_->capture;
    EXPECT_FALSE(img.pixels.empty());
    if (!img.pixels.empty() && qd::ensure_vips()) {
      auto v = vips::VImage::new_from_memory(const_cast<std::uint8_t*>(img.pixels.data()),
                                             img.pixels.size(), static_cast<int>(img.width),
                                             static_cast<int>(img.height), 4, VIPS_FORMAT_UCHAR);
      v.pngsave((shots_ / (name + ".png")).c_str());
    }
    return img;
  }

  static ImU32 pixel(const qd::RgbaImage& img, int x, int y) {
    const auto* p = img.pixels.data() + (std::size_t(y) * img.width + x) * 4;
    return IM_COL32(p[0], p[1], p[2], 255);
  }

  static inline fs::path config_, shots_;
  static inline qd::AppWindow* window_ = nullptr;
  static inline Pointer pointer_;
  std::unique_ptr<qd::QuillmereApp> app_;
};

TEST_F(UiTest, WindowHasItsSizeAndHomeLaysOutSideBySide) {
  int w = 0, h = 0;
  glfwGetWindowSize(glfwGetCurrentContext(), &w, &h);
  EXPECT_EQ(w, 1180);
  EXPECT_EQ(h, 760);
  const auto img = shot("home");
  const auto send = qd::ui::widget_rect("Send");
  const auto receive = qd::ui::widget_rect("Receive");
  ASSERT_TRUE(send && receive);
  EXPECT_FLOAT_EQ(send->y, receive->y);  // side by side at this width
  EXPECT_FLOAT_EQ(send->z - send->x, (1040.0f - 16) / 2);
  EXPECT_FLOAT_EQ(receive->x - send->z, 16.0f);
  // The highlighted action is painted in the accent.
  EXPECT_EQ(pixel(img, int(send->x + 200), int(send->y + 100)), qd::ui::color::accent);
}

TEST_F(UiTest, NarrowWindowStacksTheHomeActions) {
  GLFWwindow* w = glfwGetCurrentContext();
  glfwSetWindowSize(w, 720, 520);
  for (int i = 0; i < 20; ++i) {
    glfwPollEvents();
    frames(1);
    int ww = 0;
    glfwGetWindowSize(w, &ww, nullptr);
    if (ww == 720) break;
  }
  shot("home-narrow");
  const auto send = qd::ui::widget_rect("Send");
  const auto receive = qd::ui::widget_rect("Receive");
  ASSERT_TRUE(send && receive);
  EXPECT_GT(receive->y, send->w);  // stacked
  // As wide as the column, less the scroll bar when the recent list overflows the window.
  const float width = send->z - send->x;
  EXPECT_TRUE(width == 720.0f - 48 || width == 720.0f - 48 - ImGui::GetStyle().ScrollbarSize)
      << width;
  glfwSetWindowSize(w, 1180, 760);
  for (int i = 0; i < 20; ++i) {
    glfwPollEvents();
    frames(1);
  }
}

TEST_F(UiTest, SendAndBackByClicks) {
  click("Send");
  EXPECT_EQ(app_->screen, Screen::Send);
  shot("send");
  click("Back");
  EXPECT_EQ(app_->screen, Screen::Home);
}

TEST_F(UiTest, SettingsAndHelpChips) {
  click("Settings");
  ASSERT_EQ(app_->screen, Screen::Settings);
  EXPECT_EQ(app_->settings_return, Screen::Home);
  shot("settings");
  click("Help");
  ASSERT_EQ(app_->screen, Screen::Help);
  EXPECT_EQ(app_->help_return, Screen::Settings);
  EXPECT_FALSE(app_->help_topic.has_value());
  shot("help");
  click("Back");  // help returns where it was opened
  EXPECT_EQ(app_->screen, Screen::Settings);
  click("Back");
  EXPECT_EQ(app_->screen, Screen::Home);

  // From the preflight screen with a pack waiting, settings come back to it.
  app_->pending_pack = qd::Pack{{1, 2, 3}};
  app_->screen = Screen::Preflight;
  shot("preflight");
  click("Settings");
  EXPECT_EQ(app_->settings_return, Screen::Preflight);
  click("Back");
  EXPECT_EQ(app_->screen, Screen::Preflight);
}

TEST_F(UiTest, BackFromEveryScreen) {
  struct Case {
    Screen from;
    bool pending;
    Screen expected;
  };
  const Case cases[] = {
      {Screen::Paste, false, Screen::Send},         {Screen::Preflight, true, Screen::Send},
      {Screen::FastOffer, true, Screen::Preflight}, {Screen::FastTransfer, true, Screen::Preflight},
      {Screen::FastTransfer, false, Screen::Home},  {Screen::Review, false, Screen::Home},
      {Screen::Password, false, Screen::Home},      {Screen::Send, false, Screen::Home},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(qd::screen_name(c.from));
    app_->go_home();
    if (c.pending) app_->pending_pack = qd::Pack{{1}};
    app_->screen = c.from;
    shot(std::string("screen-") + qd::screen_name(c.from));
    click("Back");
    EXPECT_EQ(app_->screen, c.expected);
  }

  // Receive: no camera here, so the banner-less receive screen opens with its status.
  app_->go_home();
  click("Receive");
  ASSERT_EQ(app_->screen, Screen::Receive);
  EXPECT_EQ(app_->status, "No camera. Point another device at codes, or use this Wi-Fi.");
  shot("receive");
  click("Help");
  EXPECT_EQ(app_->help_return, Screen::Receive);
  click("Back");
  EXPECT_EQ(app_->screen, Screen::Receive);
  click("Back");
  EXPECT_EQ(app_->screen, Screen::Home);

  // The codes screen has no top bar; its own Back returns to the preflight screen.
  // Large enough that the first pass lasts a while, so the button still says Back.
  app_->pending_pack = qd::Pack{quillmere::Bytes(300'000, 7)};
  app_->preflight = qd::PreflightInfo{};
  app_->start_light_bytes(app_->pending_pack->bytes, false);
  ASSERT_EQ(app_->screen, Screen::Codes);
  shot("codes");
  click("codes-back");
  EXPECT_EQ(app_->screen, Screen::Preflight);
  EXPECT_FALSE(app_->send_session.has_value());
}

TEST_F(UiTest, BannerToneFollowsTheStatusWords) {
  struct Case {
    const char* status;
    ImU32 fill;
  };
  const Case cases[] = {
      {"Could not make the page: disk full", qd::ui::rgb(0x3E181C)},
      {"Preparing…", qd::ui::rgb(0x142034)},
      {"Sent on this Wi-Fi.", qd::ui::rgb(0x123022)},
      {"Enter the 4-digit code from the other screen.", qd::ui::rgb(0x3A2A10)},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    app_->status = c.status;
    const auto img = shot("banner-" + std::to_string(i++));
    const auto r = qd::ui::widget_rect("banner");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(pixel(img, int((r->x + r->z) / 2), int(r->y + 3)), c.fill);
  }
}

TEST_F(UiTest, IdleWindowDrawsAlmostNothing) {
  frames(2);
  const auto before = window_->frames_drawn();
  window_->run(*app_, qd::AppWindow::Clock::now() + std::chrono::seconds(2));
  EXPECT_LE(window_->frames_drawn() - before, 5u);

  // While a job runs the window keeps drawing on its own, so results show without input.
  app_->status = "Preparing…";
  const auto busy_before = window_->frames_drawn();
  window_->draw_frame(*app_);
  window_->run(*app_, qd::AppWindow::Clock::now() + std::chrono::seconds(1));
  EXPECT_GE(window_->frames_drawn() - busy_before, 5u);
}

// The program itself: quiet on standard error while it runs, one line when it cannot start.
struct Ran {
  pid_t pid = -1;
  fs::path err;
};

Ran start_program(const std::vector<std::string>& argv, const std::string& tag) {
  Ran r;
  r.err = build_dir() / ("ui-program-" + tag + ".stderr");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, r.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  EXPECT_EQ(posix_spawnp(&r.pid, args[0], &fa, nullptr, args.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  return r;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Program, QuietWhileRunningAndOneLineWhenItCannotStart) {
  setenv("QUILLMERE_CONFIG_DIR", (build_dir() / "ui-program-config").c_str(), 1);
  Ran ok = start_program({QM_QUILLMERE_PATH}, "running");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  int status = 0;
  EXPECT_EQ(waitpid(ok.pid, &status, WNOHANG), 0) << "the program ended on its own";
  kill(ok.pid, SIGTERM);
  waitpid(ok.pid, &status, 0);
  EXPECT_EQ(slurp(ok.err), "");
  EXPECT_TRUE(fs::exists(build_dir() / "ui-program-config" / "settings.json"));

  Ran bad = start_program({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", QM_QUILLMERE_PATH},
                          "no-display");
  waitpid(bad.pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string err = slurp(bad.err);
  EXPECT_TRUE(err.starts_with("Quillmere: ")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_TRUE(err.ends_with("\n"));
}

}  // namespace
