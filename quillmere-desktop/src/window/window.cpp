/*
 * Runs the single desktop window: GLFW with an OpenGL 3.3 core context, and Dear ImGui on top of
 * it, driven by an event loop that sleeps until there is input or a repaint deadline. GLFW
 * callbacks only set a file-scope input flag and collect dropped paths. run() waits on those and
 * calls draw_frame(), which turns them into a FrameInput, lets the app build and apply the
 * interface, renders, can read the pixels back, and then sets the next deadline. Textures are made
 * by gl_upload, which is given to the app on the first frame, and they are freed only after the
 * frame that could still name them has been swapped. run() and draw_frame() exist only on a window
 * that open() has returned, because the constructor is private.
 */
#include "window/window.hpp"

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "ui/screens.hpp"
#include "ui/theme.hpp"
#include "window/icon.hpp"

namespace quillmere::desktop {
namespace {

// Window size and minimum size in points. open() multiplies only the minimum by ui_scale_, so on a
// scaled X11 monitor it stays the same physical size.
constexpr int kWidth = 1180, kHeight = 760, kMinWidth = 720, kMinHeight = 520;

// GLFW reports errors through a callback; keep the last one for the fatal message instead of
// printing anything.
std::string g_last_glfw_error;
// A null description is stored as "unknown error". Each error overwrites the one before, so only
// the latest reaches window_error().
void on_glfw_error(int, const char* description) {
  g_last_glfw_error = description ? description : "unknown error";
}

// Input arrival, set by every callback; the loop draws when it sees it.
bool g_input_seen = false;
// Paths from drop events wait here until draw_frame() moves them into the frame input. run() also
// treats a non-empty list as a reason to draw.
std::vector<std::filesystem::path> g_dropped;

void mark_input() {
  g_input_seen = true;
}

// With no GLFW error recorded, the message is just `what`. Otherwise the GLFW description is
// appended, as in "could not open the window: " followed by that description.
AppError window_error(std::string_view what) {
  return AppError::message(g_last_glfw_error.empty()
                               ? std::string(what)
                               : fmt::format("{}: {}", what, g_last_glfw_error));
}

// Textures dropped during a frame may still be named by that frame's draw list (a click that
// leaves the codes screen drops its texture while drawing), so they are deleted after rendering.
std::vector<GLuint> g_retired_textures;

// Deletes every retired name in one call and empties the list. It is called only after the buffer
// swap, so the frame that used the textures has already been submitted.
void delete_retired_textures() {
  if (g_retired_textures.empty()) return;
  glDeleteTextures(static_cast<GLsizei>(g_retired_textures.size()), g_retired_textures.data());
  g_retired_textures.clear();
}

// Uploads a picture as an RGBA texture; the texture is retired when its owner drops it.
std::optional<Texture> gl_upload(const std::string& name, const RgbaImage& image, bool nearest) {
  // An image with no pixels gives no texture, and so does a failed glGenTextures that leaves the
  // id at 0.
  if (image.width == 0 || image.height == 0) return std::nullopt;
  GLuint id = 0;
  glGenTextures(1, &id);
  if (id == 0) return std::nullopt;
  glBindTexture(GL_TEXTURE_2D, id);
  const GLint filter = nearest ? GL_NEAREST : GL_LINEAR;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Rows are read tightly packed, and any row length left over from other uploads is cleared.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(image.width),
               static_cast<GLsizei>(image.height), 0, GL_RGBA, GL_UNSIGNED_BYTE,
               image.pixels.data());
  // The deleter only records the id. Deletion waits for delete_retired_textures() after the swap,
  // so a texture dropped while drawing stays valid for that frame's draw list.
  return Texture(name, id, static_cast<int>(image.width), static_cast<int>(image.height),
                 [](std::uint32_t t) { g_retired_textures.push_back(t); });
}

}  // namespace

void AppWindow::install_callbacks() {
  // Installed before the toolkit's backend, which chains to them.
  glfwSetCursorPosCallback(window_, [](GLFWwindow*, double, double) { mark_input(); });
  glfwSetMouseButtonCallback(window_, [](GLFWwindow*, int, int, int) { mark_input(); });
  glfwSetScrollCallback(window_, [](GLFWwindow*, double, double) { mark_input(); });
  glfwSetKeyCallback(window_, [](GLFWwindow*, int, int, int, int) { mark_input(); });
  glfwSetCharCallback(window_, [](GLFWwindow*, unsigned) { mark_input(); });
  glfwSetCursorEnterCallback(window_, [](GLFWwindow*, int) { mark_input(); });
  glfwSetWindowFocusCallback(window_, [](GLFWwindow*, int) { mark_input(); });
  glfwSetWindowSizeCallback(window_, [](GLFWwindow*, int, int) { mark_input(); });
  glfwSetFramebufferSizeCallback(window_, [](GLFWwindow*, int, int) { mark_input(); });
  glfwSetWindowRefreshCallback(window_, [](GLFWwindow*) { mark_input(); });
  glfwSetWindowIconifyCallback(window_, [](GLFWwindow*, int) { mark_input(); });
  // Each path is copied into an owned std::filesystem::path, because GLFW's strings last only for
  // the callback.
  glfwSetDropCallback(window_, [](GLFWwindow*, int count, const char** paths) {
    for (int i = 0; i < count; ++i) g_dropped.emplace_back(paths[i]);
    mark_input();
  });
}

std::expected<std::unique_ptr<AppWindow>, AppError> AppWindow::open() {
  glfwSetErrorCallback(on_glfw_error);
  // The error callback is installed before glfwInit so that an init failure still leaves a
  // description for window_error().
  if (!glfwInit()) return std::unexpected(window_error("could not start the window system"));

  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
#ifdef __APPLE__
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
#endif
  // The window stays hidden until the icon, fonts and backends are ready. glfwShowWindow at the
  // end is reached only when all of them succeeded.
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, "Quillmere");
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "Quillmere");
  glfwWindowHintString(GLFW_COCOA_FRAME_NAME, "Quillmere");
  GLFWwindow* w = glfwCreateWindow(kWidth, kHeight, "Quillmere", nullptr, nullptr);
  if (!w) {
    auto e = window_error("could not open the window");
    glfwTerminate();
    return std::unexpected(std::move(e));
  }
  // From here self owns the window. Any early return destroys self, and its destructor shuts down
  // only the backends whose flags are set, then terminates GLFW.
  std::unique_ptr<AppWindow> self(new AppWindow(w));
  // Where the window system counts in pixels (X11) but the monitor is scaled, the interface is
  // laid out in points and drawn at that scale.
  {
    float cs = 1;
    glfwGetWindowContentScale(w, &cs, nullptr);
    int fbw = 0, ww = 0;
    glfwGetFramebufferSize(w, &fbw, nullptr);
    glfwGetWindowSize(w, &ww, nullptr);
    // On an X11 monitor scaled 1.5, the framebuffer and the window are both 1180 wide, so
    // ui_scale_ becomes 1.5. Where the system scales by itself, a framebuffer of 2360 against a
    // window of 1180 leaves ui_scale_ at 1.
    if (fbw == ww && cs > 1) self->ui_scale_ = cs;
  }
  // At ui_scale_ 1.5 the 720 x 520 point minimum becomes 1080 x 780 pixels.
  glfwSetWindowSizeLimits(w, static_cast<int>(kMinWidth * self->ui_scale_),
                          static_cast<int>(kMinHeight * self->ui_scale_), GLFW_DONT_CARE,
                          GLFW_DONT_CARE);

  // Centre on the primary monitor's work area.
  if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
    int mx = 0, my = 0, mw = 0, mh = 0;
    glfwGetMonitorWorkarea(monitor, &mx, &my, &mw, &mh);
    int ww = 0, wh = 0;
    glfwGetWindowSize(w, &ww, &wh);
    // Offsets are clamped at 0, so a window larger than the work area starts at its top-left
    // corner. Centring is skipped when the work area is reported as empty.
    if (mw > 0 && mh > 0)
      glfwSetWindowPos(w, mx + std::max((mw - ww) / 2, 0), my + std::max((mh - wh) / 2, 0));
  }

  // The icon, at its full size and at the sizes window managers like best.
  std::vector<RgbaImage> icons;
  // Sizes that fail to decode are left out. If none decode, GLFW gets a count of 0 and a null
  // array. icons is filled completely before pointers to its pixels are taken, and it outlives the
  // glfwSetWindowIcon call.
  for (int size : {512, 64, 32}) {
    RgbaImage img = decode_icon(size);
    if (!img.pixels.empty()) icons.push_back(std::move(img));
  }
  std::vector<GLFWimage> images;
  for (auto& img : icons)
    images.push_back(
        GLFWimage{static_cast<int>(img.width), static_cast<int>(img.height), img.pixels.data()});
  glfwSetWindowIcon(w, static_cast<int>(images.size()), images.empty() ? nullptr : images.data());

  // The context must be current for the OpenGL renderer backend. A swap interval of 1 makes each
  // buffer swap wait for a display refresh.
  glfwMakeContextCurrent(w);
  glfwSwapInterval(1);

  self->install_callbacks();
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // nothing of the toolkit's is persisted
  io.LogFilename = nullptr;
  // The window sleeps between inputs, so a blinking caret would freeze half-way.
  io.ConfigInputTextCursorBlink = false;
  ui::apply_theme(ImGui::GetStyle());

  int fbw = 0, ww = 0;
  glfwGetFramebufferSize(w, &fbw, nullptr);
  glfwGetWindowSize(w, &ww, nullptr);
  // Pixels per point for font loading is the framebuffer-to-window ratio times ui_scale_. A 2360
  // framebuffer over a 1180 window gives 2. An X11 window at scale 1.5 gives 1 × 1.5 = 1.5.
  const float ppp =
      (ww > 0 ? static_cast<float>(fbw) / static_cast<float>(ww) : 1.0f) * self->ui_scale_;
  if (auto fonts = ui::load_fonts(ppp); !fonts) return std::unexpected(AppError(fonts.error()));

  // The flags record which backends started, so the destructor never shuts down one that failed to
  // initialise.
  if (!(self->platform_backend_ = ImGui_ImplGlfw_InitForOpenGL(w, true)))
    return std::unexpected(AppError::message("could not start the interface toolkit"));
  if (!(self->renderer_backend_ = ImGui_ImplOpenGL3_Init("#version 330")))
    return std::unexpected(AppError::message("could not start the OpenGL renderer"));

  glfwShowWindow(w);
  return self;
}

// Teardown runs in reverse order of setup. glfwTerminate is always due, because a window object
// exists only after glfwInit succeeded.
AppWindow::~AppWindow() {
  if (renderer_backend_) ImGui_ImplOpenGL3_Shutdown();
  if (platform_backend_) ImGui_ImplGlfw_Shutdown();
  if (ImGui::GetCurrentContext()) ImGui::DestroyContext();
  if (window_) glfwDestroyWindow(window_);
  glfwTerminate();
}

bool AppWindow::should_close() const {
  return glfwWindowShouldClose(window_);
}

void AppWindow::draw_frame(QuillmereApp& app) {
  // The flag is taken and cleared at the start, so a value seen later by run() comes only from
  // events polled after this frame began.
  const bool had_input = std::exchange(g_input_seen, false);
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  ImGuiIO& io = ImGui::GetIO();
  // The backend reports window pixels, and this converts them to points. At ui_scale_ 1.5, a 1770
  // x 1140 window gives a DisplaySize of 1180 x 760 and a framebuffer scale of 1.5, and a mouse at
  // pixel 300 lands at point 200. A MousePos of -FLT_MAX means there is no mouse, and it is left
  // as it is.
  if (ui_scale_ != 1.0f) {
    io.DisplaySize = ImVec2(io.DisplaySize.x / ui_scale_, io.DisplaySize.y / ui_scale_);
    io.DisplayFramebufferScale =
        ImVec2(io.DisplayFramebufferScale.x * ui_scale_, io.DisplayFramebufferScale.y * ui_scale_);
    if (io.MousePos.x > -FLT_MAX)
      io.MousePos = ImVec2(io.MousePos.x / ui_scale_, io.MousePos.y / ui_scale_);
  }
  // The hook runs after the scaling, so injected input is in points, and before NewFrame so that
  // the frame sees it.
  if (input_hook) input_hook(io);
  ImGui::NewFrame();

  // On the first frame the app gets gl_upload, unless it already has an upload function of its
  // own.
  if (!app.upload_texture) app.upload_texture = gl_upload;
  FrameInput input;
  // Exchanging leaves the global list empty, so each dropped path is delivered in exactly one
  // frame.
  input.dropped = std::exchange(g_dropped, {});
  input.dt = io.DeltaTime;
  input.width = io.DisplaySize.x;
  input.height = io.DisplaySize.y;
  input.pixels_per_point = io.DisplayFramebufferScale.x;
  const Repaint repaint = app.begin_frame(input);
  app.apply(ui::draw(app, app.fields()));
  ImGui::Render();

  int fbw = 0, fbh = 0;
  glfwGetFramebufferSize(window_, &fbw, &fbh);
  glViewport(0, 0, fbw, fbh);
  glClearColor(0.043f, 0.059f, 0.078f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  // If the framebuffer has no size, capture_next stays set and the capture moves to a later frame.
  // Pixels are read from the back buffer before the swap.
  if (capture_next && fbw > 0 && fbh > 0) {
    capture_next = false;
    capture.width = static_cast<std::uint32_t>(fbw);
    capture.height = static_cast<std::uint32_t>(fbh);
    // A 1180 x 760 framebuffer needs 1180 × 760 × 4 = 3,587,200 bytes.
    capture.pixels.assign(std::size_t{capture.width} * capture.height * 4, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, fbw, fbh, GL_RGBA, GL_UNSIGNED_BYTE, capture.pixels.data());
    // OpenGL rows run bottom-up.
    const std::size_t row = std::size_t{capture.width} * 4;
    std::vector<std::uint8_t> tmp(row);
    // Rows are swapped in pairs from both ends. With an odd height the middle row stays put; a
    // height of 3 swaps only rows 0 and 2.
    for (std::size_t y = 0; y < capture.height / 2; ++y) {
      auto* a = capture.pixels.data() + y * row;
      auto* b = capture.pixels.data() + (capture.height - 1 - y) * row;
      std::memcpy(tmp.data(), a, row);
      std::memcpy(a, b, row);
      std::memcpy(b, tmp.data(), row);
    }
  }
  glfwSwapBuffers(window_);
  delete_retired_textures();
  // The app's end of frame comes after retired textures are deleted, once the frame is fully
  // presented.
  app.end_frame();
  ++frames_;

  // What was drawn in reply to input may itself change the state (a click switches screens), so
  // one more frame follows every frame that saw input.
  const auto now = Clock::now();
  // The deadline is rebuilt every frame. A request to repaint after 0.5 seconds sets it to now
  // plus 500 ms, and no request leaves none.
  deadline_.reset();
  if (repaint.after)
    deadline_ = now + std::chrono::duration_cast<Clock::duration>(
                          std::chrono::duration<double>(*repaint.after));
  // A frame with input sets follow_up_ to 1 and pulls the deadline to now. The next frame, without
  // input, drops follow_up_ to 0 and keeps the app's own deadline, so exactly one extra frame
  // follows.
  if (had_input || follow_up_ > 0) {
    follow_up_ = had_input ? 1 : follow_up_ - 1;
    if (follow_up_ > 0 && (!deadline_ || *deadline_ > now)) deadline_ = now;
  }
}

void AppWindow::run(QuillmereApp& app, std::optional<Clock::time_point> until) {
  while (!should_close()) {
    const auto now = Clock::now();
    // Once `until` has passed, run() returns even though the window is still open.
    if (until && now >= *until) return;
    std::optional<Clock::time_point> wake = deadline_;
    // The loop wakes at the earlier of the repaint deadline and `until`.
    if (until && (!wake || *until < *wake)) wake = until;
    // With neither a deadline nor `until`, the loop blocks until an event arrives. A wake time in
    // the past only polls, without blocking.
    if (!wake) {
      glfwWaitEvents();
    } else if (*wake > now) {
      glfwWaitEventsTimeout(std::chrono::duration<double>(*wake - now).count());
    } else {
      glfwPollEvents();
    }
    // A timeout that brought no input, no dropped files and no due deadline draws nothing and just
    // loops again.
    const bool due = deadline_ && Clock::now() >= *deadline_;
    if (g_input_seen || due || !g_dropped.empty()) {
      draw_frame(app);
    }
  }
}

std::expected<void, AppError> run(const std::vector<std::string>& args) {
  auto window = AppWindow::open();
  if (!window) return std::unexpected(window.error());
  // The window opens before the app is built, so a window failure returns before any app state
  // exists. Locals are destroyed in reverse order, so the app goes before the window and its
  // context.
  auto app = QuillmereApp::create(make_backend(), args);
  (*window)->run(*app);
  return {};
}

}  // namespace quillmere::desktop
