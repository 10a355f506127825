#pragma once
// The one application state, its screen state machine and the per-frame work that happens
// before drawing. Nothing here touches the window or the graphics API, so it runs in tests.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/backend.hpp"
#include "app/messages.hpp"
#include "app/pending_types.hpp"
#include "app/screen.hpp"
#include "app/texture.hpp"
#include "settings.hpp"

namespace quillmere::desktop {

// When the window should draw again. No value: only on input.
struct Repaint {
  std::optional<double> after;  // seconds
  void request_after(double seconds) {
    if (!after || seconds < *after) after = seconds;
  }
};

// What the platform hands each frame.
struct FrameInput {
  std::vector<std::filesystem::path> dropped;
  float dt = 1.0f / 60.0f;
  // Width and height of the window in points, and physical pixels per point (for the codes).
  float width = 1180, height = 760, pixels_per_point = 1;
};

// Counters of the camera and reader, summed over one-second windows.
struct ReceiveStats {
  using Clock = std::chrono::steady_clock;
  Clock::time_point window_start = Clock::now();
  std::uint64_t camera_frames = 0, read_frames = 0, payloads = 0;
  float read_fps = 0, camera_fps = 0, kb_per_sec = 0;
  std::uint64_t window_payloads = 0;
  std::uint64_t last_received_bytes = 0;
  std::uint64_t accepted = 0, duplicates = 0, rejected = 0, blocks = 0, needed = 0;
  bool header_known = false;
  float progress = 0;
};

class QuillmereApp {
 public:
  // Start: loads the settings, then as `with_settings`.
  static std::unique_ptr<QuillmereApp> create(std::unique_ptr<Backend> backend,
                                              const std::vector<std::string>& args);
  // Start with given settings: discovery, history, PIN, decoder, then the command-line paths.
  QuillmereApp(std::unique_ptr<Backend> backend, Settings settings,
               const std::vector<std::string>& args);
  QuillmereApp(const QuillmereApp&) = delete;
  QuillmereApp& operator=(const QuillmereApp&) = delete;

  // The per-frame work before drawing, in order: messages, dropped files, time step, screen
  // work, busy repaint. Returns when to draw next.
  Repaint begin_frame(const FrameInput& input);
  // After drawing: settings changed during the frame are written now.
  void end_frame();

  void drain_messages();
  void handle(UiMsg m);

  // Screen changes.
  void go_home();
  void go_back();
  void open_help(std::optional<std::string> topic = std::nullopt);
  void open_settings();  // the Settings chip

  // Send flow.
  void start_pack_paths(std::vector<std::filesystem::path> paths, bool single_folder);
  void start_light_bytes(Bytes bytes, bool sealed);
  void spawn_paper(Bytes to_print, bool sealed);
  void record_sent(const std::string& method, bool sealed);
  void abort_fast_send();
  // Photos.
  void start_shrink();
  void apply_smaller();
  // Receive flow.
  void open_receive();
  void stop_receive();
  void open_review(Bytes bytes, const std::string& method);
  void open_review_with(Bytes bytes, const std::string& method, bool protected_);

  // Settings: mark a change; it is written at the end of the frame.
  void settings_changed() { settings_dirty_ = true; }
  void save_settings();
  bool discovery_running() const { return discovery != nullptr; }

  // One repaint's duration into the display refresh estimate.
  void note_frame_time(float dt);
  // Closes the one-second receive window when due; sets the rates and the camera hint.
  void roll_receive_window(ReceiveStats::Clock::time_point now);

  Backend& backend() { return *backend_; }

  // ---- state ----
  Settings settings;
  std::string paste_text;
  std::string status;
  std::optional<Pack> pending_pack;
  std::optional<PreflightInfo> preflight;
  std::optional<LightSendSession> send_session;
  std::optional<Texture> codes_texture;
  std::optional<Texture> ticket_texture;
  std::optional<Texture> camera_texture;
  std::string pin;
  std::string pin_input;
  std::optional<ReviewState> review;
  std::string camera_hint;
  std::unique_ptr<CameraFeed> camera;
  std::unique_ptr<DecodeWorker> decode_worker;
  FountainDecoder decoder;
  std::unique_ptr<Discovery> discovery;
  std::shared_ptr<std::atomic<bool>> fast_cancel = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<UiChannel> rx = UiChannel::make();
  UiSender tx = rx;
  std::optional<Peer> peer;
  std::vector<RecentItem> recent;
  std::map<std::string, std::optional<Texture>> thumbs;
  std::uint8_t recent_filter = 0;
  std::optional<Texture> photo_texture;
  std::optional<Texture> review_texture;
  std::optional<std::string> pending_title;
  std::string seal_password;
  std::optional<std::pair<Bytes, std::string>> sealed_incoming;
  std::string unlock_password;
  std::string unseal_error;
  std::optional<std::filesystem::path> last_paper_path;
  std::optional<PhotoState> photo;
  std::vector<std::string> help_open;
  std::optional<std::string> help_topic;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> progress;
  bool protect = false;
  bool show_seal_password = false;
  bool sealing = false;
  bool unsealing = false;
  bool paper_busy = false;
  bool codes_sealed = false;
  Screen screen = Screen::Home;
  Screen help_return = Screen::Home;
  Screen settings_return = Screen::Home;
  std::uint32_t refresh_hz = 60;
  float frame_dt_sum = 0;
  std::uint32_t frame_count = 0;
  ReceiveStats rx_stats;

 private:
  void handle_msg(msg::Packed m);
  void handle_msg(msg::Sealed m);
  void handle_msg(msg::PaperDone m);
  void handle_msg(msg::Unsealed m);
  void handle_msg(msg::ShrinkDone m);
  void handle_msg(msg::Progress m);
  void handle_msg(msg::Fetched m);
  void handle_msg(msg::FastDone m);
  void choose_peer();
  void poll_camera();
  void handle_payloads(std::vector<Bytes> payloads);

  std::unique_ptr<Backend> backend_;
  bool settings_dirty_ = false;
};

// Start-up arguments as paths, and whether they are exactly one folder.
std::pair<std::vector<std::filesystem::path>, bool> paths_from_args(
    const std::vector<std::string>& args);

// Whether a status text keeps the window repainting while a job runs.
bool is_busy(const QuillmereApp& app);

}  // namespace quillmere::desktop
