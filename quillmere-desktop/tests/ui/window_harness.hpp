#pragma once
// The real window driven in-process under a virtual X server: pointer and typing go through the
// toolkit's input like a user's would, widgets are found by the rectangles the screens note, and
// screenshots are saved as PNG files into the build folder.

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <cfloat>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <vips/vips8>

#include "app/app.hpp"
#include "app/desktop_backend.hpp"
#include "offline_backend.hpp"
#include "photo/vips_init.hpp"
#include "ui/widgets.hpp"
#include "window/window.hpp"

namespace qm_test {

namespace qd = quillmere::desktop;
namespace fs = std::filesystem;

inline fs::path build_dir() {
  const char* b = std::getenv("QM_BINARY_DIR");
  return b && *b ? fs::path(b) : fs::path(QM_BINARY_DIR);
}

// The real backend, with the desktop services that would reach outside the test recorded: the
// folder picker answers with a folder of the test's choosing.
class RecordingBackend : public qd::testing::OfflineBackend {
 public:
  struct Log {
    std::vector<fs::path> opened, revealed;
    int folder_picks = 0;
    std::optional<fs::path> pick_answer;
  };
  explicit RecordingBackend(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  void open_path(const fs::path& p) override { log_->opened.push_back(p); }
  void reveal(const fs::path& p) override { log_->revealed.push_back(p); }
  std::optional<fs::path> pick_folder() override {
    ++log_->folder_picks;
    return log_->pick_answer;
  }
  std::vector<fs::path> pick_files() override { return {}; }

 private:
  std::shared_ptr<Log> log_;
};

class WindowDriver {
 public:
  // Opens the window; the configuration folder must be set before. Null when it cannot open,
  // with the reason in `why` if given.
  static std::unique_ptr<WindowDriver> open(fs::path shots, std::string* why = nullptr) {
    auto w = qd::AppWindow::open();
    if (!w) {
      if (why) *why = w.error().display();
      return nullptr;
    }
    auto d = std::unique_ptr<WindowDriver>(new WindowDriver(std::move(*w), std::move(shots)));
    fs::create_directories(d->shots_);
    WindowDriver* self = d.get();
    d->window_->input_hook = [self](ImGuiIO& io) {
      io.MousePos = self->pos_;
      io.MouseDown[0] = self->down_;
      io.MouseWheel = std::exchange(self->wheel_, 0.0f);
      for (int key : std::exchange(self->keys_, {})) {
        io.KeysDown[io.KeyMap[key]] = true;
        self->release_.push_back(io.KeyMap[key]);
      }
      if (!self->typed_.empty()) io.AddInputCharactersUTF8(std::exchange(self->typed_, {}).c_str());
    };
    return d;
  }

  qd::AppWindow& window() { return *window_; }

  // The x11 camera setting aimed at this window on `display`: how another instance looks at it.
  std::string camera_setting(const std::string& display) const {
    GLFWwindow* w = glfwGetCurrentContext();
    int x = 0, y = 0, width = 0, height = 0;
    glfwGetWindowPos(w, &x, &y);
    glfwGetFramebufferSize(w, &width, &height);
    return "x11:" + display + "/" + std::to_string(x) + "," + std::to_string(y) + "," +
           std::to_string(width) + "," + std::to_string(height);
  }

  void frames(qd::QuillmereApp& app, int n) {
    for (int i = 0; i < n; ++i) {
      window_->draw_frame(app);
      // A key is held for exactly one frame.
      for (int key : std::exchange(release_, {})) ImGui::GetIO().KeysDown[key] = false;
    }
  }

  // Move, hold for two frames, release, then let the new state draw. `across` is where across
  // the widget to press, from 0 (left edge) to 1. False: no such widget.
  bool click(qd::QuillmereApp& app, const std::string& id, float across = 0.5f) {
    frames(app, 1);
    const auto r = qd::ui::widget_rect(id);
    if (!r) return false;
    pos_ = ImVec2(r->x + (r->z - r->x) * across, (r->y + r->w) / 2);
    down_ = false;
    frames(app, 1);
    down_ = true;
    frames(app, 2);
    down_ = false;
    frames(app, 1);
    pos_ = ImVec2(-FLT_MAX, -FLT_MAX);
    frames(app, 2);
    return true;
  }
  // Rests the pointer on a widget (for hover looks) until `leave`.
  bool hover(qd::QuillmereApp& app, const std::string& id) {
    const auto r = qd::ui::widget_rect(id);
    if (!r) return false;
    pos_ = ImVec2((r->x + r->z) / 2, (r->y + r->w) / 2);
    frames(app, 2);
    return true;
  }
  void leave() { pos_ = ImVec2(-FLT_MAX, -FLT_MAX); }
  // The pointer by hand, for presses that last across steps of a test: both take effect with
  // the next frame.
  void move_to(ImVec2 p) { pos_ = p; }
  void hold(bool down) { down_ = down; }
  // Turns the wheel (positive: up) with the pointer at `at`, for the first of two frames.
  void scroll(qd::QuillmereApp& app, ImVec2 at, float notches) {
    pos_ = at;
    wheel_ = notches;
    frames(app, 2);
  }

  // Characters for the focused field, delivered with the first of `n` frames.
  void type(qd::QuillmereApp& app, const std::string& text, int n = 2) {
    typed_ = text;
    frames(app, n);
  }
  // One press of a toolkit key (ImGuiKey_Enter, ...).
  void press_key(qd::QuillmereApp& app, int key) {
    keys_.push_back(key);
    frames(app, 2);
  }

  qd::RgbaImage shot(qd::QuillmereApp& app, const std::string& name) {
    frames(app, 1);
    window_->capture_next = true;
    frames(app, 1);
    qd::RgbaImage img = window_->capture;
    if (!img.pixels.empty() && qd::ensure_vips()) {
      auto v = vips::VImage::new_from_memory(img.pixels.data(), img.pixels.size(),
                                             static_cast<int>(img.width),
                                             static_cast<int>(img.height), 4, VIPS_FORMAT_UCHAR);
      v.pngsave((shots_ / (name + ".png")).c_str());
    }
    return img;
  }

  static ImU32 pixel(const qd::RgbaImage& img, float x, float y) {
    const auto* p = img.pixels.data() + (std::size_t(y) * img.width + std::size_t(x)) * 4;
    return IM_COL32(p[0], p[1], p[2], 255);
  }

 private:
  WindowDriver(std::unique_ptr<qd::AppWindow> w, fs::path shots)
      : window_(std::move(w)), shots_(std::move(shots)) {}

  std::unique_ptr<qd::AppWindow> window_;
  fs::path shots_;
  ImVec2 pos_{-FLT_MAX, -FLT_MAX};
  bool down_ = false;
  float wheel_ = 0;
  std::string typed_;
  std::vector<int> keys_, release_;
};

}  // namespace qm_test
