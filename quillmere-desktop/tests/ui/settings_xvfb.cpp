// The settings and help screens in the real window under a virtual X server: every control is
// clicked like a pointer would, the settings file's writes are counted with inotify, and the
// screens are saved as PNGs into the build folder.

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "ui/theme.hpp"
#include "window_test.hpp"

using namespace qm_test;
using qd::Screen;

namespace {

// Counts the times settings.json is closed after writing.
class WriteCounter {
 public:
  explicit WriteCounter(const fs::path& dir) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) inotify_add_watch(fd_, dir.c_str(), IN_CLOSE_WRITE);
  }
  ~WriteCounter() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  int take() {
    int n = 0;
    alignas(inotify_event) char buf[4096];
    for (;;) {
      const ssize_t len = read(fd_, buf, sizeof buf);
      if (len <= 0) break;
      for (char* p = buf; p < buf + len;) {
        const auto* e = reinterpret_cast<const inotify_event*>(p);
        if (e->len && std::strcmp(e->name, "settings.json") == 0) ++n;
        p += sizeof(inotify_event) + e->len;
      }
    }
    return n;
  }

 private:
  int fd_ = -1;
};

class SettingsUi : public WindowTest {
 protected:
  static void SetUpTestSuite() { open_window("settings-ui-config"); }

  void SetUp() override {
    ASSERT_NE(driver_, nullptr);
    app_ = qd::QuillmereApp::create(std::make_unique<qd::testing::OfflineBackend>(), {});
    frames(3);
  }

  std::optional<ImVec4> rect(const std::string& id) {
    frames(1);
    return qd::ui::widget_rect(id);
  }

  // Wheels the screen's scroll area until the widget lies well inside the window.
  void reveal(const std::string& id) {
    int h = 0;
    glfwGetWindowSize(glfwGetCurrentContext(), nullptr, &h);
    for (int i = 0; i < 80; ++i) {
      const auto r = rect(id);
      ASSERT_TRUE(r.has_value()) << "no widget " << id;
      if (r->y >= 100 && r->w <= h - 30) break;
      driver_->scroll(*app_, ImVec2(600, 400), r->y < 100 ? 1.0f : -1.0f);
    }
    driver_->leave();
    frames(1);
  }

  // Brought into view first; `across` is where across the widget to press, from 0 to 1.
  void click(const std::string& id, float across = 0.5f) {
    reveal(id);
    WindowTest::click(id, across);
  }

  // Option i of n of a segmented control.
  void pick(const std::string& id, int i, int n) { click(id, (i + 0.5f) / n); }

  void shot(const std::string& name) {
    const qd::RgbaImage img = WindowTest::shot(name);
    ASSERT_FALSE(img.pixels.empty());
    ASSERT_TRUE(qd::ensure_vips());
  }
};

TEST_F(SettingsUi, EveryControlChangesItsSettingAndWritesOnce) {
  app_->settings.speed = "reliable";
  app_->settings.large_photo_kb = 700;
  click("Settings");
  ASSERT_EQ(app_->screen, Screen::Settings);
  shot("settings-top");
  WriteCounter writes(config_);
  ASSERT_TRUE(writes.ok());
  frames(3);
  EXPECT_EQ(writes.take(), 0) << "nothing changed, nothing written";

  using S = qd::Settings;
  struct Case {
    std::string id;
    int option, of;  // of == 0: a plain click in the middle
    std::function<bool(const S&)> holds;
  };
  const Case cases[] = {
      {"def-speed", 1, 5, [](const S& s) { return s.speed == "balanced"; }},
      {"def-speed", 3, 5, [](const S& s) { return s.speed == "max"; }},
      {"Allow larger transfers by codes", 0, 0, [](const S& s) { return s.light_raised_cap; }},
      {"paper-size", 2, 3, [](const S& s) { return s.paper_size == "letter"; }},
      {"paper-size", 1, 3, [](const S& s) { return s.paper_size == "a4"; }},
      {"ph-mode", 1, 3, [](const S& s) { return s.large_photos == "smaller"; }},
      {"ph-mode", 2, 3, [](const S& s) { return s.large_photos == "original"; }},
      {"ph-def-size", 3, 4, [](const S& s) { return s.photo_size == 3; }},
      {"ph-def-size", 0, 4, [](const S& s) { return s.photo_size == 0; }},
      {"ph-def-q", 2, 3, [](const S& s) { return s.photo_quality == 2; }},
      {"ph-kb", 2, 4, [](const S& s) { return s.large_photo_kb == 1024; }},
      {"ph-kb", 0, 4, [](const S& s) { return s.large_photo_kb == 300; }},
      {"Wi-Fi transfers", 0, 0, [](const S& s) { return !s.fast_enabled; }},
      {"Show decoder details", 0, 0, [](const S& s) { return s.show_details; }},
      {"Answer the sender on this screen", 0, 0, [](const S& s) { return !s.light_show_reply; }},
      {"Watch for the other screen's answer", 0, 0,
       [](const S& s) { return s.light_watch_replies; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + " " + std::to_string(c.option));
    writes.take();
    if (c.of == 0)
      click(c.id);
    else
      pick(c.id, c.option, c.of);
    EXPECT_TRUE(c.holds(app_->settings));
    EXPECT_EQ(writes.take(), 1);
    EXPECT_EQ(qd::Settings::load(), app_->settings);
  }
  shot("settings-photos");

  // The custom speed shows the four sliders; a press on a slider's right end sets its maximum.
  reveal("def-speed");
  pick("def-speed", 4, 5);
  EXPECT_EQ(app_->settings.speed, "custom");
  shot("settings-custom");
  struct Slider {
    const char* id;
    std::function<int(const S&)> value;
    int max;
  };
  const Slider sliders[] = {{"qr-version", [](const S& s) { return s.qr_version; }, 20},
                            {"grid-w", [](const S& s) { return s.grid_w; }, 2},
                            {"grid-h", [](const S& s) { return s.grid_h; }, 2},
                            {"codes-per-s", [](const S& s) { return s.unique_fps; }, 30}};
  for (const Slider& sl : sliders) {
    SCOPED_TRACE(sl.id);
    writes.take();
    click(sl.id, 0.99f);
    EXPECT_EQ(sl.value(app_->settings), sl.max);
    EXPECT_EQ(writes.take(), 1);
  }
  EXPECT_EQ(qd::Settings::load(), app_->settings);
}

TEST_F(SettingsUi, TextFieldsFollowTheirRules) {
  click("Settings");
  WriteCounter writes(config_);
  ASSERT_TRUE(writes.ok());

  // Folders: the lines are trimmed and blank ones left out. All typed in one frame: one write.
  click("excludes");
  writes.take();
  driver_->type(*app_, "build\n *cache* \n\n", 3);
  EXPECT_EQ(app_->settings.extra_excludes, (std::vector<std::string>{"build", "*cache*"}));
  EXPECT_EQ(writes.take(), 1);

  // The name: kept when the field is left with text in it, at most 32 characters.
  click("device-name", 0.95f);
  driver_->type(*app_, std::string(40, 'x'));
  EXPECT_EQ(writes.take(), 0) << "nothing is written while typing";
  // Leaving the field by pressing on the Folders field: written in that frame.
  click("excludes");
  EXPECT_EQ(writes.take(), 1);
  EXPECT_LE(app_->settings.device_name.size(), 32u);
  EXPECT_TRUE(app_->settings.device_name.ends_with("xxxx"));
  EXPECT_EQ(qd::Settings::load().device_name, app_->settings.device_name);

  // A blank name writes nothing when the field is left.
  app_->settings.device_name = "   ";
  click("device-name");
  click("excludes");
  EXPECT_EQ(writes.take(), 0);
  shot("settings-fields");
}

TEST_F(SettingsUi, TwoChangesInOneFrameWriteOnce) {
  app_->settings.speed = "custom";
  app_->settings.qr_version = 10;
  // A short name, so the typed letter fits whatever name an earlier test left in the file.
  app_->settings.device_name = "Desk";
  click("Settings");
  WriteCounter writes(config_);
  ASSERT_TRUE(writes.ok());
  // The name field is left in the very frame a slider is pressed: both change, one write.
  click("device-name", 0.95f);
  driver_->type(*app_, "Q", 1);
  reveal("qr-version");
  writes.take();
  const auto r = rect("qr-version");
  ASSERT_TRUE(r.has_value());
  driver_->move_to(ImVec2(r->z - 2, (r->y + r->w) / 2));
  frames(1);
  driver_->hold(true);
  frames(1);
  EXPECT_EQ(writes.take(), 1);
  EXPECT_EQ(app_->settings.qr_version, 20);
  EXPECT_TRUE(app_->settings.device_name.ends_with("Q"));
  const auto saved = qd::Settings::load();
  EXPECT_EQ(saved.qr_version, 20);
  EXPECT_EQ(saved.device_name, app_->settings.device_name);
  driver_->hold(false);
  driver_->leave();
  frames(2);
}

TEST_F(SettingsUi, ClearRecentEmptiesTheList) {
  app_->history.items.resize(3);
  click("Settings");
  click("Clear recent and kept copies");
  EXPECT_TRUE(app_->history.items.empty());
  EXPECT_TRUE(app_->history.thumbs.empty());
  EXPECT_EQ(app_->status.text, "Recent cleared.");
  EXPECT_FALSE(fs::exists(config_ / "recent.json"));
  shot("settings-recent-cleared");
  // An empty list still says so.
  app_->status.clear();
  click("Clear recent and kept copies");
  EXPECT_EQ(app_->status.text, "Recent cleared.");
}

TEST_F(SettingsUi, AboutHelpOpensHelpAndBackReturns) {
  click("Settings");
  reveal("about-help");
  shot("settings-about");
  app_->help.topic = "speeds";
  click("about-help");
  ASSERT_EQ(app_->screen, Screen::Help);
  EXPECT_EQ(app_->help_return, Screen::Settings);
  EXPECT_FALSE(app_->help.topic.has_value());
  click("Back");
  EXPECT_EQ(app_->screen, Screen::Settings);
}

TEST_F(SettingsUi, HelpOpenedAtATopicExpandsAndScrollsOnce) {
  app_->screen = Screen::Preflight;
  app_->open_help("speeds");
  frames(3);
  EXPECT_FALSE(app_->help.topic.has_value()) << "the topic is consumed by the first draw";
  EXPECT_EQ(app_->help.open, std::vector<std::string>{"speeds"});
  const auto speeds = rect("help-speeds");
  const auto which = rect("help-which");
  ASSERT_TRUE(speeds && which);
  // The central area starts 84 points down; Speeds' row is at its top, Which above it, hidden.
  EXPECT_NEAR(speeds->y, 84, 2);
  EXPECT_LT(which->w, 84);
  shot("help-speeds");

  // Clicks: open another topic, close Speeds even when its key was there twice.
  app_->help.open.push_back("speeds");
  click("help-speeds");
  EXPECT_TRUE(app_->help.open.empty());
  click("help-speeds");
  EXPECT_EQ(app_->help.open, std::vector<std::string>{"speeds"});
  click("help-photos");
  EXPECT_EQ(app_->help.open, (std::vector<std::string>{"speeds", "photos"}));
  shot("help-two-open");

  // From the top bar: still expanded, nothing new to scroll to.
  click("Back");
  click("Help");
  ASSERT_EQ(app_->screen, Screen::Help);
  EXPECT_EQ(app_->help.open, (std::vector<std::string>{"speeds", "photos"}));
  EXPECT_FALSE(app_->help.topic.has_value());
}

}  // namespace
