#pragma once
// The one application state, its screen state machine and the per-frame work that happens
// before drawing. Nothing here touches the window or the graphics API, so it runs in tests.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/actions.hpp"
#include "app/backend.hpp"
#include "app/browser_flow.hpp"
#include "app/history_state.hpp"
#include "app/messages.hpp"
#include "app/notice.hpp"
#include "app/pending_types.hpp"
#include "app/receive_flow.hpp"
#include "app/review_flow.hpp"
#include "app/screen.hpp"
#include "app/send_flow.hpp"
#include "app/texture.hpp"
#include "app/wifi_flow.hpp"
#include "light/session.hpp"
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
  // The frame's time (the steady clock when not given; tests step it themselves).
  std::optional<std::chrono::steady_clock::time_point> now = std::nullopt;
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
  // What the screens returned, applied after drawing, in order.
  void apply(Actions actions);
  void apply(UiAction action);
  // The text fields and the settings form the screens edit in place.
  Fields fields();

  void drain_messages();
  void handle(UiMsg m);

  // Screen changes.
  void go_home();
  void go_back();
  void open_help(std::optional<std::string> topic = std::nullopt);
  void open_settings();  // the Settings chip

  // Send flow.
  void start_pack_paths(std::vector<std::filesystem::path> paths, bool single_folder);
  void pick_folder();
  void pick_files();
  void paste_from_clipboard();
  void confirm_paste();
  void start_codes();
  void seal_then(bool for_paper);
  void start_paper();
  void start_light_bytes(Bytes bytes, bool sealed);
  void spawn_paper(Bytes to_print, bool sealed);
  void record_sent(Method method, bool sealed);
  void resend(const RecentItem& item);
  // The Wi-Fi button: refuses with a password or with Wi-Fi off; the offer itself belongs to the
  // Wi-Fi module.
  void start_fast_send();
  // A recent item on the review screen, from its kept copy.
  void open_recent(const RecentItem& item);
  // The codes screen's Done: records the send and goes home.
  void finish_codes();
  // The codes are drawn with modules of this many physical pixels: the frame rate follows.
  void codes_drawn(float module_px);
  void abort_fast_send();
  // The codes screen's watch for the receiver's reply: the setting, remembered, and the camera.
  void set_watch_replies(bool on);
  // Reads the replies the watch saw and steps the codes by them; a reply that says done ends the
  // send as Done does.
  void take_replies(std::chrono::steady_clock::time_point now);
  // The Wi-Fi screen's "Show codes on this screen instead": the offer ends, codes start.
  void show_codes_instead();
  // Photos.
  void start_shrink();
  // The smaller copy becomes the pending pack (`by_user`: "Use smaller" was clicked).
  void apply_smaller(bool by_user);
  // The original becomes the pending pack again; later shrinks are ignored.
  void keep_original();
  // What Wi-Fi offers: the original photo while its smaller copy is pending, else the pending
  // pack; null without either.
  SharedPack fast_offer_pack() const;
  // Receive flow.
  void open_receive();
  void stop_receive();
  void open_review(Bytes bytes, Method method);
  void open_review_with(Bytes bytes, Method method, bool protected_);
  // The reply code the receive screen shows: built from the decoder's figures once a header is
  // known, at most twice a second; `done` when the content has arrived.
  void update_reply(ReceiveStats::Clock::time_point now, bool done);
  void unseal_incoming();
  void save_review();
  void copy_review();
  void remove_recent(const std::string& id);
  // "Clear recent and kept copies": the history and its kept files go, with the partial files
  // and staging folders of unfinished Wi-Fi receives.
  void clear_history();
  // Settings' "Save received files to": a folder picked by the user.
  void pick_save_folder();
  // Wi-Fi receiving.
  void accept_incoming();
  // The incoming-offer box's Decline: forgets the offer and the typed PIN.
  void decline_incoming();
  std::optional<Peer> recv_peer();

  // A phone or any browser: the link to the content to send, or to the upload page; the offer
  // ends when the other device is done, when the user stops it, or unused after 15 minutes.
  void start_browser_send();
  void start_browser_receive();
  void stop_browser();

  // Settings: mark a change; it is written at the end of the frame.
  void settings_changed() { settings_dirty_ = true; }
  void save_settings();
  bool discovery_running() const { return discovery != nullptr; }

  // One repaint's duration into the display refresh estimate.
  void note_frame_time(float dt);
  // Closes the one-second receive window when due; sets the rates and the camera hint.
  void roll_receive_window(ReceiveStats::Clock::time_point now);

  Backend& backend() { return *backend_; }

  // Turns a picture into a named texture (nearest-neighbour sampling when `nearest`); set by the
  // window. Without it pictures are kept but not uploaded (tests without a window).
  std::function<std::optional<Texture>(const std::string& name, const RgbaImage& image,
                                       bool nearest)>
      upload_texture;
  std::optional<Texture> upload(const std::string& name, const RgbaImage& image, bool nearest);

  // ---- state ----
  Settings settings;
  Notice status;
  // Each flow's own state, reset on its own; navigation below is the application's.
  SendFlow send;
  ReceiveFlow receive;
  ReviewFlow review;
  WifiFlow wifi;
  BrowserFlow browser;
  HistoryState history;
  HelpState help;
  std::unique_ptr<Discovery> discovery;
  std::shared_ptr<UiChannel> rx = UiChannel::make();
  UiSender tx = rx;
  Screen screen = Screen::Home;
  Screen help_return = Screen::Home;
  Screen settings_return = Screen::Home;
  // The display: its refresh rate as measured while codes show, and the window as the last frame
  // saw it, for fitting codes.
  std::uint32_t refresh_hz = 60;
  float frame_dt_sum = 0;
  std::uint32_t frame_count = 0;
  float window_width = 1180, window_height = 760, pixels_per_point = 1;

 private:
  void act(act::GoBack);
  void act(act::GoHome);
  void act(act::OpenSend);
  void act(act::OpenReceive);
  void act(act::OpenSettings);
  void act(act::OpenHelp);
  void act(act::HelpShown);
  void act(act::PickFiles);
  void act(act::PickFolder);
  void act(act::PasteFromClipboard);
  void act(act::ConfirmPaste);
  void act(act::SetSpeed);
  void act(act::SetProtect);
  void act(act::ToggleSealPasswordShown);
  void act(act::PhotoChoice);
  void act(act::StartCodes);
  void act(act::CodesDrawn);
  void act(act::FinishCodes);
  void act(act::StartPaper);
  void act(act::StartFastSend);
  void act(act::ShowCodesInstead);
  void act(act::SetWatchReplies);
  void act(act::ToggleDetails);
  void act(act::AcceptIncoming);
  void act(act::DeclineIncoming);
  void act(act::Unseal);
  void act(act::ToggleUnlockPasswordShown);
  void act(act::SetFilter);
  void act(act::OpenRecent);
  void act(act::Resend);
  void act(act::ResendShown);
  void act(act::CopyText);
  void act(act::CopyShown);
  void act(act::SaveShown);
  void act(act::RemoveShown);
  void act(act::OpenPath);
  void act(act::Reveal);
  void act(act::SettingsChanged);
  void act(act::PickSaveFolder);
  void act(act::ClearHistory);
  void act(act::OpenWeb);
  void act(act::StartBrowserSend);
  void act(act::StartBrowserReceive);
  void act(act::StopBrowser);
  // Thumbnails, the summary's picture and the review picture, uploaded before drawing.
  void upload_pictures();
  void handle_msg(msg::Packed m);
  void handle_msg(msg::Sealed m);
  void handle_msg(msg::PaperDone m);
  void handle_msg(msg::Unsealed m);
  void handle_msg(msg::ShrinkDone m);
  // Refreshes the summary and marks the settings for saving as a photo operation asks.
  void apply_photo_outcome(photo::Outcome o);
  void handle_msg(msg::Progress m);
  void handle_msg(msg::Fetched m);
  void handle_msg(msg::FastDone m);
  void handle_msg(msg::Planned m);
  void handle_msg(msg::Reading m);
  void handle_msg(msg::ReadDone m);
  void handle_msg(msg::Waiting m);
  void handle_msg(msg::Unpacking m);
  void handle_msg(msg::FetchedKept m);
  void handle_msg(msg::BrowserReading m);
  void handle_msg(msg::BrowserReady m);
  void handle_msg(msg::BrowserArrived m);
  void handle_msg(msg::HistoryChanged m);
  void show_browser_link(BrowserLink link);
  // The listener of an offer on this Wi-Fi (a Wi-Fi send, a browser's link); none when Wi-Fi is
  // off in Settings or nothing can listen, with the notice said.
  std::optional<FastListen> listen_on_wifi();
  // Asks the offer's server how far the other device has come; ends the flow when it is over.
  void poll_browser(std::chrono::steady_clock::time_point now);
  void end_browser();
  void choose_peer();
  bool was_declined(const Peer& p) const;
  void poll_camera();
  void handle_payloads(std::vector<Bytes> payloads);
  // Copies the decoder's counters and progress into the receive statistics.
  void copy_decoder_stats();
  void advance_codes(std::chrono::steady_clock::time_point now);
  bool show_codes_frame();
  void start_reply_watch();

  std::unique_ptr<Backend> backend_;
  bool settings_dirty_ = false;
  std::uint64_t last_shrink_generation_ = 0;  // of any photo since the start
};

// Start-up arguments as paths, and whether they are exactly one folder.
std::pair<std::vector<std::filesystem::path>, bool> paths_from_args(
    const std::vector<std::string>& args);

// The profile for codes: the custom one of the settings, or the speed fitted to the window
// (its physical width, and its height less 140 points for the controls, at least 100 pixels).
LightProfile choose_profile(const Settings& settings, float width_pt, float height_pt,
                            float pixels_per_point);

// Estimated seconds to show a payload as codes at a speed: the profile fitted to the window (its
// height less 140 physical pixels), or the custom one.
float light_eta(const Settings& settings, std::string_view speed, float width_pt, float height_pt,
                float pixels_per_point, std::uint64_t payload_len);

// What the review screen shows for an item.
ReviewPreview preview_for(const RecentItem& item);
// The title of received content: the manifest's name, else one from its kind and entries.
std::string arrival_title(const Manifest& manifest);
// Largest side of the review screen's picture.
inline constexpr std::uint32_t kReviewImageMax = 1600;
// File lines the review screen lists.
inline constexpr std::size_t kReviewFileLines = 200;
// The password step of a sealed arrival: the opened bytes or the text to show.
std::expected<Bytes, std::string> unseal_message(ByteView sealed, const std::string& password);

// Whether a job runs that keeps the window repainting: a worker in flight, a busy notice, or a
// Wi-Fi transfer.
bool is_busy(const QuillmereApp& app);

}  // namespace quillmere::desktop
