#pragma once
// The one window: GLFW with an OpenGL 3.3 context and Dear ImGui on top. Draws frames of the
// application state and waits for input in between, so an idle window costs nothing.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "error.hpp"

struct GLFWwindow;
struct ImGuiIO;

namespace quillmere::desktop {

class AppWindow {
 public:
  using Clock = std::chrono::steady_clock;

  // Opens the window (title, size, minimum size, icon, centred) and the renderer.
  static std::expected<std::unique_ptr<AppWindow>, AppError> open();
  ~AppWindow();
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;

  // Runs the event loop until the window is closed, or until `until` has passed.
  void run(QuillmereApp& app, std::optional<Clock::time_point> until = std::nullopt);
  // Draws one frame now, whatever the repaint schedule says.
  void draw_frame(QuillmereApp& app);

  bool should_close() const;
  std::uint64_t frames_drawn() const { return frames_; }

  // Called after the platform's new frame and before the toolkit's, to inject input.
  std::function<void(ImGuiIO&)> input_hook;
  // When set, the next frame's pixels are kept in `capture` (RGBA, top row first).
  bool capture_next = false;
  RgbaImage capture;

 private:
  explicit AppWindow(GLFWwindow* w) : window_(w) {}
  void install_callbacks();

  GLFWwindow* window_ = nullptr;
  bool platform_backend_ = false, renderer_backend_ = false;
  float ui_scale_ = 1.0f;  // points to window pixels, where the window system does not scale
  std::uint64_t frames_ = 0;
  std::optional<Clock::time_point> deadline_ = Clock::time_point{};  // draw at once at first
  int follow_up_ = 0;
};

// Opens the window, builds the state from the command-line arguments and runs until closed.
std::expected<void, AppError> run(const std::vector<std::string>& args);

}  // namespace quillmere::desktop
