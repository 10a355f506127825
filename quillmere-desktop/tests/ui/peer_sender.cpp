// The sending computer of the two-display tests: the real window on its own X display packs the
// folder it is given, optionally locks it with a password, and shows codes at the chosen speed
// until it is told to stop (SIGTERM).
//
//   peer_sender FOLDER SPEED [PASSWORD]
//
// SPEED is a speed's key, or "custom:VERSION:COLUMNS:ROWS:FPS" for a custom profile.
//
// It reports on standard output, one line each: "window X Y W H" (where its picture lies on the
// display, in pixels), "pack HASH" (the fingerprint of what it sends), "codes" (the first frame
// of codes is on screen), "profile PASS_FRAMES FPS" (frames of one pass over the source packets,
// distinct frames per second), or "error TEXT" before it gives up. With QM_PEER_SHOWN set to a
// file name, it keeps the number of distinct frames shown so far in that file. With
// QM_PEER_FILL=1 its window fills the display, as a maximised window would. With QM_PEER_WATCH=1
// it watches for the receiver's reply through its camera (QUILLMERE_CAMERA) and also reports
// "step FPS COLUMNS ROWS" each time the replies change its rate, and "stopped SECONDS FPS COLUMNS
// ROWS RECORDED STATUS" when the codes screen ends by itself (seconds since the codes showed, the
// profile last shown, the sends in its history, the status line), and "heard READ SHOWN FPS
// CAMERA READER" for each reply taken (the codes the receiver read in its last second, the codes
// and distinct frames this screen showed in the last second, the receiver's camera and reader
// frame rates).

#include <GLFW/glfw3.h>
#include <sys/prctl.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "app/app.hpp"
#include "offline_backend.hpp"
#include "settings.hpp"
#include "window/window.hpp"

namespace qd = quillmere::desktop;
using Clock = std::chrono::steady_clock;

namespace {

std::atomic<bool> g_stop{false};

// Replaced whole (written aside, then renamed), so a reader never sees half a number.
void note_shown(const char* path, std::uint64_t frames) {
  const std::string aside = std::string(path) + ".new";
  std::ofstream(aside) << frames << "\n";
  std::error_code ec;
  std::filesystem::rename(aside, path, ec);
}

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Draws at about 60 frames per second: under a virtual X server nothing else paces the window.
void frame(qd::AppWindow& w, qd::QuillmereApp& app) {
  const auto next = Clock::now() + std::chrono::microseconds(16'667);
  w.draw_frame(app);
  std::this_thread::sleep_until(next);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fputs("usage: peer_sender FOLDER SPEED [PASSWORD]\n", stderr);
    return 2;
  }
  // Ends with the test that started it, even when the test dies without stopping it.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  std::signal(SIGTERM, [](int) { g_stop = true; });
  std::signal(SIGINT, [](int) { g_stop = true; });
  const std::string folder = argv[1], speed = argv[2];
  const std::optional<std::string> password =
      argc == 4 ? std::optional<std::string>(argv[3]) : std::nullopt;

  auto w = qd::AppWindow::open();
  if (!w) {
    say("error " + w.error().display());
    return 1;
  }
  // Wi-Fi off: discovery would reach the machine's real network.
  {
    qd::Settings s = qd::Settings::load();
    s.fast_enabled = false;
    (void)s.save();
  }
  auto app = qd::QuillmereApp::create(std::make_unique<qd::testing::OfflineBackend>(), {folder});
  app->settings.speed = speed;  // for this run only: never saved
  // "custom:VERSION:COLUMNS:ROWS:FPS" names a custom profile.
  if (speed.rfind("custom:", 0) == 0) {
    unsigned v = 10, c = 1, r = 1, f = 10;
    std::sscanf(speed.c_str(), "custom:%u:%u:%u:%u", &v, &c, &r, &f);
    app->settings.speed = "custom";
    app->settings.qr_version = static_cast<std::uint8_t>(v);
    app->settings.grid_w = static_cast<std::uint8_t>(c);
    app->settings.grid_h = static_cast<std::uint8_t>(r);
    app->settings.unique_fps = static_cast<std::uint16_t>(f);
  }

  int x = 0, y = 0, fw = 0, fh = 0;
  GLFWwindow* window = glfwGetCurrentContext();
  if (const char* fill = std::getenv("QM_PEER_FILL"); fill && std::string(fill) == "1") {
    // No window manager maximises under a virtual X server: place and size it ourselves.
    const GLFWvidmode* mode = glfwGetVideoMode(glfwGetPrimaryMonitor());
    if (!mode) {
      say("error no display size");
      return 1;
    }
    glfwSetWindowPos(window, 0, 0);
    glfwSetWindowSize(window, mode->width, mode->height);
    const auto until = Clock::now() + std::chrono::seconds(5);
    while ((fw != mode->width || fh != mode->height) && Clock::now() < until) {
      frame(**w, *app);
      glfwGetFramebufferSize(window, &fw, &fh);
    }
  }
  glfwGetWindowPos(window, &x, &y);
  glfwGetFramebufferSize(window, &fw, &fh);
  say("window " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(fw) + " " +
      std::to_string(fh));

  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!app->send.preflight && !g_stop && Clock::now() < deadline) frame(**w, *app);
  if (!app->send.preflight) {
    say("error packing: " + app->status.text);
    return 1;
  }
  say("pack " + app->send.preflight->hash);

  if (password) {
    app->send.protect = true;
    app->send.seal_password = *password;
  }
  const char* watch = std::getenv("QM_PEER_WATCH");
  app->settings.light_watch_replies = watch && std::string(watch) == "1";  // this run only
  app->start_codes();
  bool announced = false;
  bool stopped = false;
  std::optional<quillmere::LightProfile> last_profile;
  Clock::time_point codes_at = Clock::now();
  const char* shown_path = std::getenv("QM_PEER_SHOWN");
  std::optional<std::uint64_t> shown;
  std::uint64_t heard = 0;
  while (!g_stop) {
    frame(**w, *app);
    if (shown_path && app->send.session && app->send.session->frame_index != shown)
      note_shown(shown_path, *(shown = app->send.session->frame_index));
    if (app->send.replies.taken != heard && app->send.replies.stepper) {
      heard = app->send.replies.taken;
      if (const auto& r = app->send.replies.stepper->last_reply()) {
        const auto [fps, codes] = app->send.replies.shown.last_second(Clock::now());
        say("heard " + std::to_string(r->codes_read) + " " + std::to_string(codes) + " " +
            std::to_string(fps) + " " + std::to_string(r->camera_fps()) + " " +
            std::to_string(r->reader_fps()));
      }
    }
    if (announced && app->send.session && app->send.session->profile() != last_profile) {
      const auto& p = *(last_profile = app->send.session->profile());
      say("step " + std::to_string(p.unique_fps) + " " + std::to_string(p.grid_w) + " " +
          std::to_string(p.grid_h));
    }
    if (announced && !stopped && app->screen != qd::Screen::Codes && last_profile) {
      stopped = true;
      const double secs = std::chrono::duration<double>(Clock::now() - codes_at).count();
      say("stopped " + std::to_string(secs) + " " + std::to_string(last_profile->unique_fps) + " " +
          std::to_string(last_profile->grid_w) + " " + std::to_string(last_profile->grid_h) + " " +
          std::to_string(app->history.items.size()) + " " + app->status.text);
    }
    if (!announced && app->screen == qd::Screen::Codes && app->send.codes_texture) {
      // One more frame, so the codes are on the display and not only in the back buffer.
      frame(**w, *app);
      say("codes");
      codes_at = Clock::now();
      // The nominal time of one pass: its frames over the distinct frame rate in use.
      if (app->send.session)
        say("profile " + std::to_string(app->send.session->stream().pass_frames()) + " " +
            std::to_string(app->send.session->profile().unique_fps));
      announced = true;
    }
    if (!announced && !app->send.sealing && app->screen != qd::Screen::Codes &&
        Clock::now() > deadline) {
      say("error no codes: " + app->status.text);
      return 1;
    }
  }
  return 0;
}
