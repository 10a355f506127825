/*
 * Runs the desktop application's state machine: a QuillmereApp holds the screen and per-flow
 * state, and the screens' actions and the workers' results change it. Each frame, begin_frame
 * first drains the messages that background jobs sent through `tx`, dispatching each by its
 * alternative to one handle_msg overload, then accepts dropped paths, moves an offer that has
 * moved bytes to the transfer screen, polls what the current screen needs and asks for repaints.
 * Sending starts with start_pack_paths or confirm_paste, whose job answers with msg::Packed or
 * msg::Planned, which bring the preflight screen. From there sealing, paper and codes run as
 * further jobs or sessions whose results come back the same way. end_frame writes the settings at
 * most once per frame, after the frame's actions.
 */
#include "app/app.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "app/preflight.hpp"
#include "device.hpp"
#include "quillmere/error.hpp"
#include "quillmere/selection.hpp"
#include "quillmere/text.hpp"

namespace quillmere::desktop {
namespace fs = std::filesystem;

namespace {

// The least seal password seal_then accepts, counted with count_scalars rather than in bytes.
constexpr std::size_t kMinPassword = 6;
// Taken off the window's height in choose_profile and light_eta, so that the fitted code grid
// leaves room for the codes screen's controls.
constexpr float kControlsReserve = 140;  // points kept for the codes screen's controls
std::string file_name_text(const fs::path& path) {
  return lossy_utf8(path.filename().string());
}

}  // namespace

// Gives each screen a lowercase, hyphenated name; a value outside the listed cases falls through
// to "unknown".
const char* screen_name(Screen s) {
  switch (s) {
    case Screen::Home:
      return "home";
    case Screen::Send:
      return "send";
    case Screen::Paste:
      return "paste";
    case Screen::Preflight:
      return "preflight";
    case Screen::Codes:
      return "codes";
    case Screen::FastOffer:
      return "fast-offer";
    case Screen::FastTransfer:
      return "fast-transfer";
    case Screen::Receive:
      return "receive";
    case Screen::Review:
      return "review";
    case Screen::Settings:
      return "settings";
    case Screen::Help:
      return "help";
    case Screen::Password:
      return "password";
    case Screen::BrowserSend:
      return "browser-send";
    case Screen::BrowserReceive:
      return "browser-receive";
  }
  return "unknown";
}

// Only a single argument that names a directory makes a single-folder selection; a failed check
// leaves the flag false through the error_code overload instead of throwing.
std::pair<std::vector<fs::path>, bool> paths_from_args(const std::vector<std::string>& args) {
  std::vector<fs::path> paths(args.begin(), args.end());
  std::error_code ec;
  const bool single_folder = paths.size() == 1 && fs::is_directory(paths[0], ec);
  return {std::move(paths), single_folder};
}

// A "custom" speed takes the stored QR version, grid and frame rate as they are; any other speed
// is fitted to the window in physical pixels. For example, 800 x 600 points at 2 pixels per point
// gives w = 1600 and h = (600 - 140) x 2 = 920. The floors on scale, width and height keep a tiny
// or unmeasured window from giving a zero size.
LightProfile choose_profile(const Settings& settings, float width_pt, float height_pt,
                            float pixels_per_point) {
  if (settings.speed == "custom")
    return LightProfile::custom(settings.qr_version, settings.grid_w, settings.grid_h,
                                settings.unique_fps);
  const float ppp = std::max(pixels_per_point, 0.5f);
  const float w = std::max(width_pt * ppp, 1.0f);
  const float h = std::max((height_pt - kControlsReserve) * ppp, 100.0f);
  return LightSpeed::parse(settings.speed)
      .fit_screen(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
}

// Estimates the seconds codes would take for `payload_len` bytes at `speed`, with 15% added. For
// example, 1,000,000 bytes at a fitted 50,000 bytes per second gives 1,150,000 / 50,000 = 23 s.
// The rate is floored at one byte per second, so the division never divides by zero.
float light_eta(const Settings& settings, std::string_view speed, float width_pt, float height_pt,
                float pixels_per_point, std::uint64_t payload_len) {
  LightProfile profile;
  if (speed == "custom") {
    profile = LightProfile::custom(settings.qr_version, settings.grid_w, settings.grid_h,
                                   settings.unique_fps);
  } else {
    const float ppp = std::max(pixels_per_point, 0.5f);
    const float w = std::max(width_pt * ppp, 1.0f);
    const float h = std::max(height_pt * ppp - kControlsReserve, 100.0f);
    profile = LightSpeed::parse(speed).fit_screen(static_cast<std::uint32_t>(w),
                                                  static_cast<std::uint32_t>(h));
  }
  const float bps = std::max(1.0f, profile.bytes_per_sec(kLightHeaderPeriod));
  return static_cast<float>(payload_len) * 1.15f / bps;
}

// True while any job runs in the background or a Wi-Fi or browser screen is up; begin_frame then
// asks for a repaint every 0.1 s, so that worker messages are drained even without input.
bool is_busy(const QuillmereApp& app) {
  return app.send.sealing || app.review.unsealing || app.send.paper_busy ||
         (app.send.photo && app.send.photo->running) || app.status.tone == Tone::Busy ||
         app.send.reading.has_value() || app.screen == Screen::FastOffer ||
         app.screen == Screen::FastTransfer || app.screen == Screen::BrowserSend ||
         app.screen == Screen::BrowserReceive;
}

// ---- start ----

std::unique_ptr<QuillmereApp> QuillmereApp::create(std::unique_ptr<Backend> backend,
                                                   const std::vector<std::string>& args) {
  // Settings come from disk here; the constructor itself takes them as given.
  return std::make_unique<QuillmereApp>(std::move(backend), Settings::load(), args);
}

QuillmereApp::QuillmereApp(std::unique_ptr<Backend> backend, Settings s,
                           const std::vector<std::string>& args)
    : settings(std::move(s)), backend_(std::move(backend)) {
  // Discovery runs only while Wi-Fi sending is enabled; save_settings starts or stops it when that
  // setting changes.
  if (settings.fast_enabled) discovery = backend_->start_discovery(settings);
  history.items = backend_->load_recent();
  wifi.pin = backend_->new_pin();
  receive.stats.window_start = ReceiveStats::Clock::now();
  auto [paths, single_folder] = paths_from_args(args);
  // Paths given at start are packed at once, which leaves the screen on Send with "Preparing…"
  // until the pack job answers.
  if (!paths.empty()) start_pack_paths(std::move(paths), single_folder);
}

// ---- per frame ----

Repaint QuillmereApp::begin_frame(const FrameInput& input) {
  Repaint repaint;
  window_width = input.width;
  window_height = input.height;
  pixels_per_point = input.pixels_per_point;
  // Messages are handled before anything else, so that this frame's drawing and checks see the
  // workers' latest results.
  drain_messages();

  // Drops are taken only on these four screens and ignored elsewhere; a single dropped directory
  // becomes a single-folder selection, as in paths_from_args.
  if (!input.dropped.empty() && (screen == Screen::Home || screen == Screen::Send ||
                                 screen == Screen::Preflight || screen == Screen::Review)) {
    auto paths = input.dropped;
    std::error_code ec;
    const bool single_folder = paths.size() == 1 && fs::is_directory(paths[0], ec);
    start_pack_paths(std::move(paths), single_folder);
  }

  // An offer that has moved bytes is a transfer.
  if (screen == Screen::FastOffer && wifi.progress && wifi.progress->first > 0)
    screen = Screen::FastTransfer;

  // A caller may give the frame's time; otherwise the steady clock is read.
  const auto now = input.now.value_or(std::chrono::steady_clock::now());
  switch (screen) {
    case Screen::FastTransfer:
    case Screen::Receive:
      // The transfer and receive screens are redrawn about every 15 ms, so that progress keeps
      // moving.
      repaint.request_after(0.015);
      // A peer is chosen from discovery only while none is set, so a peer set by hand stays.
      if (discovery && !wifi.peer) choose_peer();
      poll_camera();
      break;
    case Screen::BrowserSend:
    case Screen::BrowserReceive:
      poll_browser(now);
      break;
    case Screen::Codes:
      note_frame_time(input.dt);
      repaint.request_after(0.0);
      advance_codes(now);
      take_replies(now);
      break;
    default:
      break;
  }
  // The reply lingers on the review (or password) screen after the content arrived, then goes.
  if (receive.reply && screen != Screen::Receive) {
    // The reply stays only on the review or password screen, and only while its `until` lies
    // ahead; without an `until` it goes at once.
    if ((screen == Screen::Review || screen == Screen::Password) && receive.reply->until &&
        now < *receive.reply->until)
      repaint.request_after(0.25);
    else
      receive.reply.reset();
  }

  upload_pictures();
  if (is_busy(*this)) repaint.request_after(0.1);
  return repaint;
}

void QuillmereApp::end_frame() {
  // Settings changed during the frame are saved once here, however many changes the frame made.
  if (!settings_dirty_) return;
  settings_dirty_ = false;
  save_settings();
}

void QuillmereApp::drain_messages() {
  while (auto m = rx->try_recv()) handle(std::move(*m));
}

void QuillmereApp::handle(UiMsg m) {
  // Each message alternative goes to its own handle_msg overload, moved rather than copied.
  std::visit([this](auto&& alt) { handle_msg(std::move(alt)); }, std::move(m));
}

// Averages the frame time over 45 frames to estimate the display's rate. For example, an average
// of 0.0167 s gives lround(59.9) = 60 Hz. The 0.002 s floor guards the division, and the result is
// kept within 30 to 240 Hz before the running codes session is told.
void QuillmereApp::note_frame_time(float dt) {
  frame_dt_sum += dt;
  ++frame_count;
  if (frame_count < 45) return;
  const float average = frame_dt_sum / static_cast<float>(frame_count);
  const long hz = std::lround(1.0f / std::max(average, 0.002f));
  refresh_hz = static_cast<std::uint32_t>(std::clamp(hz, 30L, 240L));
  frame_dt_sum = 0;
  frame_count = 0;
  if (send.session) send.session->set_refresh(refresh_hz);
}

std::optional<Texture> QuillmereApp::upload(const std::string& name, const RgbaImage& image,
                                            bool nearest) {
  // Without an upload callback or with an empty image there is no texture, and show_codes_frame
  // stores that empty result.
  if (!upload_texture || image.pixels.empty()) return std::nullopt;
  return upload_texture(name, image, nearest);
}

void QuillmereApp::advance_codes(std::chrono::steady_clock::time_point now) {
  if (!send.session) return;
  // Nothing changes on a frame where the session's tick returns false.
  if (!send.session->tick()) return;
  if (!show_codes_frame()) return;
  send.replies.shown.frame(now, send.session->symbol_codes(send.session->frame_index));
}

// Builds the session's current frame and puts it on screen in place of the last one. A frame
// that cannot be built leaves the old one and says why.
bool QuillmereApp::show_codes_frame() {
  // On failure the previous image and texture stay on screen, and the error becomes the status.
  auto image = send.session->render();
  if (!image) {
    status = Notice::error(image.error().display());
    return false;
  }
  ++send.codes_frames_built;
  send.codes_texture = upload("qr-grid", *image, true);
  send.codes_image = std::move(*image);
  return true;
}

void QuillmereApp::codes_drawn(float module_px) {
  if (send.session) send.session->adapt(module_px, refresh_hz);
}

// ---- messages ----

void QuillmereApp::handle_msg(msg::Packed m) {
  // A failed pack returns to the send screen with the error as its status.
  if (!m.result) {
    status = Notice::error(std::move(m.result.error()));
    screen = Screen::Send;
    return;
  }
  auto& [pack, info] = *m.result;
  // A title set by resend replaces the one the pack job chose, and is used only once.
  if (send.pending_title) {
    info.title = std::move(*send.pending_title);
    send.pending_title.reset();
  }
  // Everything tied to the previous selection goes: the password, the lock choice, the printed
  // page and the photo question.
  send.seal_password.clear();
  send.protect = false;
  send.last_paper_path.reset();
  send.photo.reset();
  // A photo that could not be read or decoded gets no question; it is sent as it is.
  if (info.photo && info.photo->image && settings.large_photos != "original")
    send.photo = PhotoState::make(info.photo->name, info.photo->len, info.photo->image, settings);
  // Generations go on from the last photo, so that its late result cannot pass for this one's.
  if (send.photo) send.photo->generation = last_shrink_generation_;
  send.photo_texture.reset();
  // A streamed selection still pending gives way to this pack made in memory.
  send.forget_streamed();
  send.pending_pack = std::make_shared<const Pack>(std::move(pack));
  // A seal still running was started for the old pack, so its Sealed result will be dropped.
  if (send.sealing) send.seal_stale = true;
  send.preflight = std::move(info);
  send.preview_texture.reset();
  screen = Screen::Preflight;
  status.clear();
  if (send.photo) start_shrink();
}

void QuillmereApp::handle_msg(msg::Planned m) {
  // Whatever was pending before gives way, as for a pack made in memory.
  send.reset();
  if (send.sealing) send.seal_stale = true;
  if (send.pending_title) {
    m.info.title = std::move(*send.pending_title);
    send.pending_title.reset();
  }
  const auto now = std::chrono::steady_clock::now();
  const auto& plan = m.streamed->plan.plan;
  // Reading starts at zero of the plan's files and bytes; msg::Reading updates it, and
  // msg::ReadDone clears it.
  send.reading = ReadingState{ReadProgress{0, plan.files.size(), 0, plan.total}, now, now};
  send.streamed = std::move(m.streamed);
  send.preflight = std::move(m.info);
  screen = Screen::Preflight;
  status.clear();
}

void QuillmereApp::handle_msg(msg::Reading m) {
  // The reading of a selection since replaced or forgotten is no news.
  if (m.streamed != send.streamed || !send.reading) return;
  send.reading->progress = m.progress;
  send.reading->last = std::chrono::steady_clock::now();
}

void QuillmereApp::handle_msg(msg::ReadDone m) {
  // A result for a selection other than the current one is dropped, as in the Reading handler.
  if (m.streamed != send.streamed) return;
  send.reading.reset();
  if (!m.fingerprint) {
    // The offer waiting on it ends with the same error and says so itself.
    if (screen == Screen::Preflight) status = Notice::error(std::move(m.fingerprint.error()));
    return;
  }
  if (send.preflight) set_read_figures(*send.preflight, std::move(*m.fingerprint), m.pack_len);
}

void QuillmereApp::handle_msg(msg::Sealed m) {
  // Cleared before the staleness check, so a dropped result still ends the busy state.
  send.sealing = false;
  // Another pack took this one's place, or the user left: the result is stale.
  if (std::exchange(send.seal_stale, false) || screen != Screen::Preflight) return;
  if (!m.result) {
    status = Notice::error(std::move(m.result.error()));
    return;
  }
  // The sealed bytes go to the page or to the codes, whichever the user asked for when sealing
  // began.
  if (m.for_paper)
    spawn_paper(std::move(*m.result), true);
  else
    start_light_bytes(std::move(*m.result), true);
}

void QuillmereApp::handle_msg(msg::PaperDone m) {
  // Cleared first, so a failed page lets start_paper be pressed again.
  send.paper_busy = false;
  if (!m.result) {
    status = Notice::error(fmt::format("Could not make the page: {}", m.result.error()));
    return;
  }
  const fs::path& path = *m.result;
  // The saved page is opened for the user, then the send is recorded as sent on paper.
  backend_->open_path(path);
  status = Notice::success(
      fmt::format("Saved {} to Downloads. Print it at 100% size.", file_name_text(path)));
  record_sent(Method::Paper, m.sealed);
  send.last_paper_path = path;
}

void QuillmereApp::handle_msg(msg::ShrinkDone m) {
  // The state drops a result of an older generation itself.
  if (send.photo && send.photo->on_shrink_done(std::move(m), settings)) apply_smaller(false);
}

// ---- screen changes ----

void QuillmereApp::go_home() {
  // Each running flow is stopped before the state is reset, and the screen goes home last.
  stop_receive();  // also stops announcing an offer
  abort_fast_send();
  browser.reset();
  send.reset();
  receive.reset();
  review.reset();
  wifi.reset();
  status.clear();
  screen = Screen::Home;
}

void QuillmereApp::go_back() {
  switch (screen) {
    case Screen::Home:
      break;
    case Screen::Send:
      go_home();
      break;
    case Screen::Paste:
      screen = Screen::Send;
      break;
    case Screen::Preflight:
      // Leaving the preflight screen forgets the typed seal password.
      send.forget_password();
      screen = Screen::Send;
      break;
    case Screen::Codes:
      send.stop_codes();
      screen = Screen::Preflight;
      break;
    case Screen::FastOffer:
    case Screen::FastTransfer:
      // A receiver on the transfer screen has no pack to return to: the preflight screen would
      // wait on "Preparing…" for ever, so it goes home instead.
      if (!send.has_content()) {
        go_home();
        break;
      }
      abort_fast_send();
      screen = Screen::Preflight;
      break;
    case Screen::Receive:
    case Screen::Review:
    case Screen::Password:
      go_home();
      break;
    case Screen::BrowserSend:
    case Screen::BrowserReceive:
      stop_browser();
      break;
    case Screen::Settings:
      // Settings return to the preflight screen only if it was opened from there and content is
      // still pending.
      if (settings_return == Screen::Preflight && send.has_content())
        screen = Screen::Preflight;
      else
        go_home();
      break;
    case Screen::Help:
      switch (help_return) {
        case Screen::Preflight:
          if (send.has_content())
            screen = Screen::Preflight;
          else
            go_home();
          break;
        case Screen::Receive:
          open_receive();  // the camera was stopped on the way to help
          break;
        case Screen::Help:
          go_home();
          break;
        default:
          screen = help_return;
          break;
      }
      break;
  }
}

void QuillmereApp::open_help(std::optional<std::string> topic) {
  // Opening another topic from the help screen keeps the screen help was first opened from, so
  // going back leaves help altogether.
  if (screen != Screen::Help) {
    help_return = screen;
    if (screen == Screen::Receive) stop_receive();
  }
  // Topics accumulate in `help.open` without duplicates, and `help.topic` is set to the newest.
  if (topic && std::find(help.open.begin(), help.open.end(), *topic) == help.open.end())
    help.open.push_back(*topic);
  help.topic = std::move(topic);
  screen = Screen::Help;
}

void QuillmereApp::open_settings() {
  if (screen == Screen::Settings) return;
  // Settings return only to the preflight screen or home; go_back checks again that content is
  // still pending.
  settings_return = screen == Screen::Preflight ? Screen::Preflight : Screen::Home;
  if (screen == Screen::Receive) stop_receive();
  screen = Screen::Settings;
}

// ---- send flow ----

void QuillmereApp::start_pack_paths(std::vector<fs::path> paths, bool single_folder) {
  // The job takes its excludes, cap and photo threshold from the current settings; a "original"
  // large-photo setting sends no threshold.
  PackJob job;
  job.paths = std::move(paths);
  job.single_folder = single_folder;
  job.extra_excludes = settings.extra_excludes;
  job.raised_cap = settings.light_raised_cap;
  if (settings.large_photos != "original") job.photo_threshold_kb = settings.large_photo_kb;
  // The result comes back through `tx` as a message handled on a later frame.
  backend_->spawn_pack(std::move(job), tx);
  status = Notice::busy("Preparing…");
  screen = Screen::Send;
}

void QuillmereApp::pick_folder() {
  if (auto folder = backend_->pick_folder()) start_pack_paths({std::move(*folder)}, true);
}

void QuillmereApp::pick_files() {
  auto files = backend_->pick_files();
  if (!files.empty()) start_pack_paths(std::move(files), false);
}

void QuillmereApp::paste_from_clipboard() {
  if (auto text = backend_->clipboard_text()) send.paste_text = std::move(*text);
  screen = Screen::Paste;
}

void QuillmereApp::confirm_paste() {
  // Text that paste_kind gives no kind for is refused with an error and starts no job.
  const auto kind = paste_kind(send.paste_text);
  if (!kind) {
    status = Notice::error("Nothing to send.");
    return;
  }
  backend_->spawn_paste(send.paste_text, *kind, settings.light_raised_cap, tx);
  status = Notice::busy("Preparing…");
}

void QuillmereApp::start_codes() {
  // A locked send seals first; the Sealed handler then calls start_light_bytes with the sealed
  // bytes.
  if (send.protect) {
    seal_then(false);
    return;
  }
  if (!send.pending_pack) return;
  start_light_bytes(send.pending_pack->bytes, false);
}

void QuillmereApp::seal_then(bool for_paper) {
  // The password length is checked before anything else, so a short password is reported even when
  // nothing is packed.
  if (count_scalars(send.seal_password) < kMinPassword) {
    status = Notice::error(fmt::format("Password: Use at least {} characters.", kMinPassword));
    return;
  }
  if (!send.pending_pack) return;
  send.sealing = true;
  status = Notice::busy("Locking…");
  backend_->spawn_seal(send.pending_pack->bytes, send.seal_password, for_paper, tx);
}

void QuillmereApp::start_paper() {
  if (send.paper_busy || send.sealing) return;
  if (send.protect) {
    seal_then(true);
    return;
  }
  if (send.pending_pack) spawn_paper(send.pending_pack->bytes, false);
}

void QuillmereApp::start_light_bytes(Bytes bytes, bool sealed) {
  if (!send.pending_pack) {
    status = Notice::error("Nothing packed.");
    return;
  }
  const std::uint64_t cap = codes_cap(settings.light_raised_cap);
  // The cap is checked against the preflight's payload length if there is one, otherwise against
  // the manifest's uncompressed length.
  const std::uint64_t payload_len =
      send.preflight ? send.preflight->payload_len : send.pending_pack->manifest.uncompressed_len;
  if (payload_len > cap) {
    status = Notice::error(Error(err::PayloadTooLarge{payload_len, cap}).display());
    return;
  }
  const LightProfile profile =
      choose_profile(settings, window_width, window_height, pixels_per_point);
  auto session = LightSendSession::encode(bytes, profile, refresh_hz);
  if (!session) {
    status = Notice::error(session.error().display());
    return;
  }
  send.session = std::move(*session);
  // The first frame is built before the screen changes, so a failure leaves the user on the
  // preflight screen with no session kept.
  if (!show_codes_frame()) {
    send.session.reset();
    return;
  }
  send.codes_sealed = sealed;
  screen = Screen::Codes;
  status.clear();
  // Replies start fresh with each session, and keep the profile the codes were fitted with.
  send.replies = CodesReplies{};
  send.replies.fitted = profile;
  if (settings.light_watch_replies) start_reply_watch();
}

void QuillmereApp::finish_codes() {
  record_sent(Method::Light, send.codes_sealed);
  go_home();
}

// Text is sent again through the paste path; an item placed in the save folder is packed from
// there if it still exists. Otherwise the kept files are used: one file is packed alone, and
// several are packed as the item's "files" folder.
void QuillmereApp::resend(const RecentItem& item) {
  review.shown.reset();
  review.texture.reset();
  if (item.holds_text()) {
    send.paste_text = item.text();
    send.pending_title = item.title;
    confirm_paste();
    screen = Screen::Send;
    return;
  }
  if (item.only_listed && item.saved_to) {
    // Placed in the save folder: sent again from there, as the user would drop it.
    const fs::path placed(*item.saved_to);
    std::error_code ec;
    if (fs::exists(placed, ec)) {
      send.pending_title = item.title;
      start_pack_paths({placed}, fs::is_directory(placed, ec));
      return;
    }
  }
  const auto files = item.files();
  if (files.empty()) {
    status = Notice::neutral("The files are no longer kept here, so they can't be sent again.");
    return;
  }
  send.pending_title = item.title;
  if (files.size() == 1)
    start_pack_paths({files.front()}, false);
  else
    start_pack_paths({item.dir() / "files"}, true);
}

// `to_print` may be the sealed bytes, while `pack` always carries the pending pack's own bytes.
void QuillmereApp::spawn_paper(Bytes to_print, bool sealed) {
  if (!send.pending_pack || !send.preflight) return;
  PaperJob job;
  job.to_print = std::move(to_print);
  job.sealed = sealed;
  job.pack = send.pending_pack->bytes;
  job.title = send.preflight->title;
  job.letter = use_letter(settings.paper_size, region());
  send.paper_busy = true;
  status = Notice::busy("Making the page…");
  backend_->spawn_paper(std::move(job), tx);
}

void QuillmereApp::record_sent(Method method, bool sealed) {
  // Nothing is recorded without a pending pack and its preflight information.
  if (!send.pending_pack || !send.preflight) return;
  // Wi-Fi carries the original photo even while codes and paper carry the smaller copy.
  if (method == Method::Fast && send.photo && send.photo->original)
    backend_->record_sent(*send.photo->original, send.photo->name, method, sealed);
  else
    backend_->record_sent(*send.pending_pack, send.preflight->title, method, sealed);
  // The history is reloaded from the backend, so the list shows the new entry.
  history.items = backend_->load_recent();
}

// A Wi-Fi offer carries the original photo if one was kept; otherwise it carries the pending pack.
SharedPack QuillmereApp::fast_offer_pack() const {
  if (send.photo && send.photo->original) return send.photo->original;
  return send.pending_pack;
}

// ---- photos ----

void QuillmereApp::start_shrink() {
  if (!send.photo) return;
  if (auto job = send.photo->start_shrink()) {
    // Only a started job raises the counter that handle_msg(msg::Packed) hands to the next photo.
    last_shrink_generation_ = std::max(last_shrink_generation_, job->generation);
    backend_->spawn_shrink(std::move(*job), tx);
  }
}

void QuillmereApp::apply_smaller(bool by_user) {
  if (!send.photo) return;
  apply_photo_outcome(send.photo->apply_smaller(send.pending_pack, by_user, settings));
}

void QuillmereApp::keep_original() {
  if (!send.photo) return;
  apply_photo_outcome(send.photo->keep_original(send.pending_pack, settings));
}

void QuillmereApp::apply_photo_outcome(photo::Outcome o) {
  // The preflight figures are recomputed only when the outcome asks for it and a pack and its
  // information exist.
  if (o.refresh_as && send.preflight && send.pending_pack)
    refresh_info(*send.preflight, *send.pending_pack, settings.light_raised_cap,
                 std::move(*o.refresh_as));
  if (o.save_settings) settings_changed();
}

void QuillmereApp::save_settings() {
  (void)settings.save();  // a failed write is retried by the next change
  // Discovery follows `fast_enabled` after each save: it stops when the setting is off and starts
  // when it is on without running.
  if (!settings.fast_enabled && discovery) {
    discovery.reset();
  } else if (settings.fast_enabled && !discovery) {
    discovery = backend_->start_discovery(settings);
  }
}

}  // namespace quillmere::desktop
