// Codes that answer back. The receive screen shows its reply to the sender as one large code; the
// codes screen, when the user lets it, watches for that code with this computer's camera, steps
// its grid and frame rate by it, and ends the send when the reply says done.

#include <algorithm>
#include <chrono>

#include "app/app.hpp"
#include "quillmere/qr.hpp"

namespace quillmere::desktop {

namespace {

using Clock = std::chrono::steady_clock;

// A reply is rebuilt at most this often; the sender's camera reads each one several times.
constexpr auto kReplyRefresh = std::chrono::milliseconds(500);
// How long the review screen keeps showing the reply that says done.
constexpr auto kReplyLinger = std::chrono::seconds(4);

double seconds(Clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

}  // namespace

// ---- the receiving screen ----

void QuillmereApp::update_reply(Clock::time_point now, bool done) {
  if (!settings.light_show_reply) {
    receive.reply.reset();
    return;
  }
  const auto& header = receive.decoder.header();
  if (!header) return;
  const auto& st = receive.stats;
  auto& shown = receive.reply;
  if (shown && !done &&
      (shown->until || st.windows == shown->window || now - shown->built < kReplyRefresh))
    return;
  const ReplyState state = done                ? ReplyState::Done
                           : receive.restarted ? ReplyState::Restarted
                                               : ReplyState::Reading;
  const float held = static_cast<float>(receive.decoder.ids_seen()) /
                     static_cast<float>(std::max<std::uint32_t>(header->source_symbols, 1));
  const LightReply reply =
      LightReply::from_figures(state, header->hash, ++receive.reply_number, std::min(held, 0.9999f),
                               st.fresh_per_sec, st.damaged_per_sec, st.camera_fps, st.read_fps);
  auto matrix = encode_qr_matrix(reply.to_bytes(), kReplyQrVersion, kReplyQrEcc);
  if (!matrix) return;  // 30 bytes always fit version 3 at level M
  ReplyCode code;
  code.reply = reply;
  code.image = raster_qr_matrix(*matrix, 1);
  code.texture = upload("reply", code.image, true);
  code.built = now;
  code.window = st.windows;
  if (done) code.until = now + kReplyLinger;
  shown = std::move(code);
  receive.restarted = false;
}

// ---- the sending screen ----

void QuillmereApp::set_watch_replies(bool on) {
  if (settings.light_watch_replies != on) {
    settings.light_watch_replies = on;
    settings_changed();
  }
  if (on)
    start_reply_watch();
  else
    send.replies.watch.reset();
}

void QuillmereApp::start_reply_watch() {
  if (!send.session || send.replies.watch) return;
  send.replies.watch = backend_->start_reply_watch();
  send.replies.camera_failed = send.replies.watch == nullptr;
}

void QuillmereApp::take_replies(Clock::time_point now) {
  auto& r = send.replies;
  if (!r.watch || !send.session) return;
  const Digest& transfer = send.session->stream().hash();
  for (const Bytes& code : r.watch->codes()) {
    auto reply = LightReply::parse(code);
    if (!reply || !reply->is_about(transfer)) {
      ++r.ignored;
      continue;
    }
    // No receiver has everything before every source packet was shown once: a done reply sooner
    // is an old picture, the end of an earlier send of the same content still on the other screen.
    const auto& session = *send.session;
    if (reply->state == ReplyState::Done &&
        session.packets_before(session.frame_index + 1) < session.stream().source_packets().size()) {
      ++r.ignored;
      continue;
    }
    if (!r.stepper) {
      StepLimits limits = StepLimits::for_fitted(r.fitted);
      // Codes drawn small are shown slower whatever the rate asked: no step above that.
      if (auto px = send.session->module_px()) {
        LightProfile fastest = send.session->profile();
        fastest.unique_fps = limits.max_fps;
        limits.max_fps = std::max(limits.min_fps, fastest.adaptive_unique_fps(*px));
      }
      r.stepper.emplace(transfer, send.session->profile(), limits);
      // The start snapped onto the steps.
      if (r.stepper->profile() != send.session->profile())
        (void)send.session->retarget(r.stepper->profile(), refresh_hz);
    }
    const auto [fps, codes] = r.shown.last_second(now);
    const auto step = r.stepper->take(*reply, Shown{fps, codes}, seconds(now));
    switch (step) {
      case LightStepper::Step::Ignored:
        break;
      case LightStepper::Step::Held:
        ++r.taken;
        break;
      case LightStepper::Step::Up:
      case LightStepper::Step::Down:
        ++r.taken;
        if (auto moved = send.session->retarget(r.stepper->profile(), refresh_hz); !moved)
          status = Notice::error(moved.error().display());
        break;
      case LightStepper::Step::Done:
        ++r.taken;
        finish_codes();
        status = Notice::success("Received on the other device.");
        return;
    }
  }
  r.hearing = r.stepper && r.stepper->hearing(seconds(now));
}

}  // namespace quillmere::desktop
