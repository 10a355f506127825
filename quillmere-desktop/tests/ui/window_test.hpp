#pragma once
// A test fixture around the window driver: one window for the whole suite, a fresh application
// state for each test (made by the suite's SetUp), and the driver's steps as checked steps.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "window_harness.hpp"

namespace qm_test {

class WindowTest : public ::testing::Test {
 protected:
  // Opens the window with an empty configuration folder of the suite's own under the build
  // folder; screenshots go to ui-shots there.
  static void open_window(const std::string& config_name) {
    config_ = build_dir() / config_name;
    fs::remove_all(config_);
    setenv("QUILLMERE_CONFIG_DIR", config_.c_str(), 1);
    std::string why;
    driver_ = WindowDriver::open(build_dir() / "ui-shots", &why).release();
    ASSERT_NE(driver_, nullptr) << why;
  }
  static void TearDownTestSuite() {
    delete driver_;
    driver_ = nullptr;
  }

  qd::AppWindow& window() { return driver_->window(); }
  void frames(int n) { driver_->frames(*app_, n); }
  void click(const std::string& id, float across = 0.5f) {
    ASSERT_TRUE(driver_->click(*app_, id, across)) << "no widget " << id;
  }
  qd::RgbaImage shot(const std::string& name) { return driver_->shot(*app_, name); }
  static ImU32 pixel(const qd::RgbaImage& img, float x, float y) {
    return WindowDriver::pixel(img, x, y);
  }
  // Draws until the condition holds or about ten seconds have passed.
  template <class F>
  bool until(F done) {
    for (int i = 0; i < 1000; ++i) {
      if (done()) return true;
      frames(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }

  static inline fs::path config_;
  static inline WindowDriver* driver_ = nullptr;
  std::unique_ptr<qd::QuillmereApp> app_;
};

}  // namespace qm_test
