// Receiving: the camera, the reader, the pairing ticket, the password step and recording what
// arrived.

#include <algorithm>
#include <thread>

#include "app/app.hpp"
#include "app/desktop_backend.hpp"
#include "quillmere/fast/ticket.hpp"
#include "quillmere/seal.hpp"
#include "system/clipboard.hpp"

namespace quillmere::desktop {

// Starts the receive-side services behind the Backend interface: the camera feed and the decode
// worker each come back as an owned pointer, or null when their starter fails. Ticket parsing and
// the sealed check pass straight to the library. Unsealing runs on a detached thread and posts
// msg::Unsealed over the UI channel, so the caller never waits for it. record_received decodes a
// pack, adds it to the recent history and returns the review screen's state.
std::unique_ptr<camera::CameraFeed> DesktopBackend::start_camera() {
  auto feed = camera::CameraFeed::start();
  return feed ? std::move(*feed) : nullptr;
}

std::unique_ptr<decode::DecodeWorker> DesktopBackend::start_reader() {
  auto worker = decode::DecodeWorker::start();
  return worker ? std::move(*worker) : nullptr;
}

std::unique_ptr<ReplyWatch> DesktopBackend::start_reply_watch() {
  return start_camera_reply_watch();
}

std::optional<Ticket> DesktopBackend::parse_ticket(std::string_view text) {
  auto ticket = fast::parse_ticket(text);
  if (!ticket) return std::nullopt;
  return std::move(*ticket);
}

bool DesktopBackend::is_sealed(ByteView bytes) {
  return quillmere::is_sealed(bytes);
}

void DesktopBackend::spawn_unseal(Bytes sealed, std::string password, UiSender tx) {
  std::thread([sealed = std::move(sealed), password = std::move(password),
               tx = std::move(tx)]() mutable {
    auto opened = unseal_message(sealed, password);
    // The thread's own copy of the password is overwritten with zero bytes as soon as unsealing
    // returns.
    std::fill(password.begin(), password.end(), '\0');
    // Success and failure both travel in the same message, because the expected carries the error
    // text.
    tx->try_send(msg::Unsealed{std::move(opened)});
  }).detach();
}

std::expected<ReviewState, std::string> DesktopBackend::record_received(const Bytes& bytes,
                                                                        Method method,
                                                                        bool protected_) {
  auto decoded = decode_pack(bytes);
  // A pack that does not decode stops here with its error's display text, and nothing is recorded.
  if (!decoded) return std::unexpected(decoded.error().display());
  const Manifest& manifest = decoded->manifest;
  RecentItem item = recent::record(bytes, manifest, decoded->payload, false, method,
                                   arrival_title(manifest), protected_);
  ReviewPreview preview = preview_for(item);
  return ReviewState{std::move(item), std::move(preview), true};
}

bool DesktopBackend::set_clipboard_text(const std::string& text) {
  return system::set_clipboard_text(text);
}

}  // namespace quillmere::desktop
