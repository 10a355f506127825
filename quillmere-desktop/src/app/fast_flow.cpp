// Wi-Fi in the application: the offer on the send side, the download on the receive side, and
// the choice of a nearby sender.

#include <fmt/format.h>

#include <algorithm>

#include "app/app.hpp"
#include "app/app_internal.hpp"
#include "fast/pairing.hpp"

namespace quillmere::desktop {

std::optional<FastListen> QuillmereApp::listen_on_wifi() {
  if (!settings.fast_enabled) {
    status = Notice::error("This Wi-Fi is turned off in Settings.");
    return std::nullopt;
  }
  auto listen = backend_->listen_fast();
  if (!listen) {
    status = Notice::error(std::move(listen.error()));
    return std::nullopt;
  }
  return std::move(*listen);
}

void QuillmereApp::start_fast_send() {
  if (send.protect) {
    status = Notice::neutral(
        "Wi-Fi is already encrypted with its PIN. Turn off the password to use Wi-Fi.");
    return;
  }
  const SharedPack offered = fast_offer_pack();
  if (!offered && !send.streamed) return;
  auto listen = listen_on_wifi();
  if (!listen) return;
  wifi.pin = backend_->new_pin();
  const Ticket ticket{settings.device_name, listen->address, wifi.pin};
  // Without a picture the PIN still works.
  wifi.ticket_texture.reset();
  if (auto image = fast::ticket_image(ticket)) wifi.ticket_texture = upload("ticket", *image, true);
  if (discovery) discovery->advertise(settings.device_name, listen->address);
  wifi.cancel = std::make_shared<std::atomic<bool>>(false);
  status.clear();
  screen = Screen::FastOffer;
  if (!offered) {
    // Listening, the PIN and the ticket do not wait for the reading: the offer goes out once the
    // fingerprint is known, and a receiver that comes earlier hears that it waits.
    wifi.progress = std::pair<std::uint64_t, std::uint64_t>{0, send.preflight->pack_len};
    backend_->spawn_fast_send_streamed(std::move(listen->listener), wifi.pin, send.streamed,
                                       send.preflight->title, wifi.cancel, tx);
    return;
  }
  wifi.progress = std::pair<std::uint64_t, std::uint64_t>{0, offered->bytes.size()};
  // The worker shares the pack's bytes (no copy on this thread, however large the pack).
  backend_->spawn_fast_send(std::move(listen->listener), wifi.pin,
                            std::shared_ptr<const Bytes>(offered, &offered->bytes), wifi.cancel,
                            tx);
}

void QuillmereApp::show_codes_instead() {
  abort_fast_send();
  wifi.progress.reset();
  screen = Screen::Preflight;
  start_codes();
}

void QuillmereApp::abort_fast_send() {
  wifi.cancel_offer();
  if (discovery) discovery->stop_advertise();
}

void QuillmereApp::handle_msg(msg::Progress m) {
  // Bytes of a transfer the user left are no news elsewhere.
  if (screen != Screen::FastOffer && screen != Screen::FastTransfer) return;
  wifi.waiting.reset();  // the sender has read its files
  wifi.progress = std::pair{m.done, m.total};
  // The offer screen turns into the transfer screen once a receiver is being served.
  if (screen == Screen::FastOffer) screen = Screen::FastTransfer;
}

void QuillmereApp::handle_msg(msg::Waiting m) {
  if (screen != Screen::FastTransfer) return;
  wifi.waiting = std::pair{m.read, m.total};
}

void QuillmereApp::handle_msg(msg::Unpacking m) {
  if (screen != Screen::FastTransfer) return;
  wifi.unpacking = std::pair{m.done, m.total};
}

void QuillmereApp::handle_msg(msg::FetchedKept m) {
  wifi.waiting.reset();
  wifi.unpacking.reset();
  if (m.result) {
    // Kept in the history already (unpacked from disk by the worker).
    stop_receive();
    history.items = backend_->load_recent();
    review.shown = std::move(*m.result);
    review.texture.reset();
    status.clear();
    screen = Screen::Review;
    return;
  }
  if (screen != Screen::FastTransfer) return;
  status = Notice::error(fmt::format("Could not open: {}", m.result.error()));
  wifi.progress.reset();
  screen = Screen::Receive;
}

void QuillmereApp::handle_msg(msg::Fetched m) {
  wifi.waiting.reset();
  wifi.unpacking.reset();
  if (m.result) {
    open_review(std::move(*m.result), Method::Fast);
    return;
  }
  // A failure of a download the user left does not bring the receive screen back.
  if (screen != Screen::FastTransfer) return;
  status = Notice::error(std::move(m.result.error()));
  wifi.progress.reset();
  screen = Screen::Receive;
}

void QuillmereApp::handle_msg(msg::FastDone m) {
  if (!m.error) {
    // A streamed send was recorded by its worker, from the files.
    if (send.streamed)
      history.items = backend_->load_recent();
    else
      record_sent(Method::Fast, false);
    status = Notice::success("Sent on this Wi-Fi.");
    screen = Screen::Home;
  } else if (screen == Screen::Codes || !send.has_content()) {
    // The user switched this content to codes, or went home and dropped it: the offer ending is
    // no news there, and "you can still show codes" would point at content that is gone.
  } else {
    // An offer the user ended is news, not a failure.
    // Content too large for codes has no other way to point at.
    std::string text = send.streamed
                           ? std::move(*m.error)
                           : fmt::format("{}  You can still show codes on this screen.", *m.error);
    status = m.cancelled ? Notice::neutral(std::move(text)) : Notice::error(std::move(text));
    if (send.has_content()) screen = Screen::Preflight;
  }
  wifi.progress.reset();
  if (discovery) discovery->stop_advertise();
}

void QuillmereApp::choose_peer() {
  for (auto& p : discovery->peers()) {
    if (p.name != settings.device_name && !was_declined(p)) {
      wifi.peer = std::move(p);
      return;
    }
  }
}

void QuillmereApp::accept_incoming() {
  std::string digits;
  for (char c : wifi.pin_input) {
    if (c >= '0' && c <= '9' && digits.size() < 4) digits += c;
  }
  if (digits.size() != 4) {
    status = Notice::neutral("Enter the 4-digit code from the other screen.");
    return;
  }
  wifi.pin_input = digits;
  if (!wifi.peer) {
    status = Notice::error("No nearby send on this Wi-Fi.");
    return;
  }
  status.clear();
  wifi.progress.reset();
  screen = Screen::FastTransfer;
  backend_->spawn_fetch(*wifi.peer, wifi.pin_input, save_received_dir(settings), tx);
}

bool QuillmereApp::was_declined(const Peer& p) const {
  return std::any_of(wifi.declined.begin(), wifi.declined.end(),
                     [&](const Peer& d) { return d.address == p.address; });
}

void QuillmereApp::decline_incoming() {
  // Discovery keeps announcing the same offer: remember it so the next frame does not choose it
  // again. A new send from that device listens on a new port and is offered afresh.
  if (wifi.peer) wifi.declined.push_back(*wifi.peer);
  wifi.peer.reset();
  wifi.pin_input.clear();
}

std::optional<Peer> QuillmereApp::recv_peer() {
  if (!discovery) return std::nullopt;
  for (auto& p : discovery->peers()) {
    if (p.name != settings.device_name) return std::move(p);
  }
  return std::nullopt;
}

}  // namespace quillmere::desktop
