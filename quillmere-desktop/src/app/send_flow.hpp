#pragma once
// The send flow's state: the pending pack and its summary, the photo question, the password, the
// codes on screen and the paper page. Owned by the application; screens read it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/pending_types.hpp"
#include "app/streamed.hpp"
#include "app/texture.hpp"
#include "light/reply_watch.hpp"
#include "light/session.hpp"
#include "quillmere/light_stepper.hpp"

namespace quillmere::desktop {

// The receiver's replies while codes show: the camera that watches for them, the stepping rule
// they drive, and what the screen showed to compare them with.
struct CodesReplies {
  std::unique_ptr<ReplyWatch> watch;
  std::optional<LightStepper> stepper;  // from the first reply about this transfer
  LightProfile fitted;                  // the profile the window was fitted with at the start
  ShownMeter shown;
  std::uint64_t taken = 0;    // replies about this transfer, each counted once
  std::uint64_t ignored = 0;  // replies about other transfers, or refused
  bool hearing = false;       // a reply came within the last few seconds
  bool camera_failed = false;
};

struct SendFlow {
  std::string paste_text;
  SharedPack pending_pack;  // replaced, never changed: a Wi-Fi offer shares it
  // Instead of a pending pack: a selection too large for memory, read from disk (Wi-Fi only).
  SharedStreamed streamed;
  std::optional<ReadingState> reading;  // while it is read and hashed
  std::optional<PreflightInfo> preflight;
  std::optional<PhotoState> photo;
  // The title the next pack takes (sending a recent item again keeps its title).
  std::optional<std::string> pending_title;
  std::string seal_password;
  bool protect = false;
  bool show_seal_password = false;
  // Codes on this screen.
  std::optional<LightSendSession> session;
  std::optional<Texture> codes_texture;
  CodesReplies replies;
  RgbaImage codes_image;                 // the frame on screen, as uploaded
  std::uint64_t codes_frames_built = 0;  // frames built and rasterised since the start
  bool codes_sealed = false;
  std::optional<Texture> preview_texture;  // "send-preview"
  std::optional<Texture> photo_texture;
  std::optional<std::filesystem::path> last_paper_path;
  // Workers in flight. Their answers clear these, also after a reset: a late answer finds the
  // flow reset and is dropped or shown as news.
  bool sealing = false;
  bool paper_busy = false;
  // A seal in flight when another pack arrived locks the old content: its answer is dropped.
  bool seal_stale = false;

  // Forgets the pack and everything chosen for it. The paste text, the next title, the frame
  // count and the flags of workers in flight stay.
  void reset() {
    seal_password.clear();
    protect = false;
    show_seal_password = false;
    photo.reset();
    last_paper_path.reset();
    stop_codes();
    preview_texture.reset();
    pending_pack.reset();
    forget_streamed();
    preflight.reset();
    photo_texture.reset();
  }
  // Content to send: a pack in memory or a streamed selection.
  bool has_content() const { return pending_pack || streamed; }
  // Stops the reading of a streamed selection and forgets it.
  void forget_streamed() {
    if (streamed) streamed->stop.store(true);
    streamed.reset();
    reading.reset();
  }
  // The codes screen's state only.
  void stop_codes() {
    replies = CodesReplies{};
    session.reset();
    codes_texture.reset();
    codes_image = {};
  }
  // The password choice only (leaving the summary screen backwards).
  void forget_password() {
    seal_password.clear();
    protect = false;
    show_seal_password = false;
  }
};

}  // namespace quillmere::desktop
