// Wi-Fi in the application: the offer on the send side, the download on the receive side, and
// the choice of a nearby sender.

#include <fmt/format.h>

#include <algorithm>

#include "app/app.hpp"
#include "app/app_internal.hpp"
#include "fast/pairing.hpp"

namespace quillmere::desktop {

void QuillmereApp::start_fast_send() {
  if (protect) {
    status = "Wi-Fi is already encrypted with its PIN. Turn off the password to use Wi-Fi.";
    return;
  }
  const SharedPack offered = fast_offer_pack();
  if (!offered) return;
  if (!settings.fast_enabled) {
    status = "This Wi-Fi is turned off in Settings.";
    return;
  }
  auto listen = backend_->listen_fast();
  if (!listen) {
    status = std::move(listen.error());
    return;
  }
  pin = backend_->new_pin();
  const Ticket ticket{settings.device_name, listen->address, pin};
  // Without a picture the PIN still works.
  ticket_texture.reset();
  if (auto image = fast::ticket_image(ticket)) ticket_texture = upload("ticket", *image, true);
  if (discovery) discovery->advertise(settings.device_name, listen->address);
  fast_cancel = std::make_shared<std::atomic<bool>>(false);
  progress = std::pair<std::uint64_t, std::uint64_t>{0, offered->bytes.size()};
  status.clear();
  screen = Screen::FastOffer;
  // The worker shares the pack's bytes (no copy on this thread, however large the pack).
  backend_->spawn_fast_send(std::move(listen->listener), pin,
                            std::shared_ptr<const Bytes>(offered, &offered->bytes), fast_cancel,
                            tx);
}

void QuillmereApp::show_codes_instead() {
  abort_fast_send();
  progress.reset();
  screen = Screen::Preflight;
  start_codes();
}

void QuillmereApp::abort_fast_send() {
  fast_cancel->store(true, std::memory_order_seq_cst);
  if (discovery) discovery->stop_advertise();
  ticket_texture.reset();
}

void QuillmereApp::handle_msg(msg::Progress m) {
  progress = std::pair{m.done, m.total};
  // The offer screen turns into the transfer screen once a receiver is being served.
  if (screen == Screen::FastOffer) screen = Screen::FastTransfer;
}

void QuillmereApp::handle_msg(msg::Fetched m) {
  if (m.result) {
    open_review(std::move(*m.result), Method::Fast);
    return;
  }
  status = std::move(m.result.error());
  progress.reset();
  screen = Screen::Receive;
}

void QuillmereApp::handle_msg(msg::FastDone m) {
  if (!m.error) {
    record_sent(Method::Fast, false);
    status = "Sent on this Wi-Fi.";
    screen = Screen::Home;
  } else if (screen == Screen::Codes || !pending_pack) {
    // The user switched this content to codes, or went home and dropped it: the offer ending is
    // no news there, and "you can still show codes" would point at content that is gone.
  } else {
    status = fmt::format("{}  You can still show codes on this screen.", *m.error);
    if (pending_pack) screen = Screen::Preflight;
  }
  progress.reset();
  if (discovery) discovery->stop_advertise();
}

void QuillmereApp::choose_peer() {
  for (auto& p : discovery->peers()) {
    if (p.name != settings.device_name && !was_declined(p)) {
      peer = std::move(p);
      return;
    }
  }
}

void QuillmereApp::accept_incoming() {
  std::string digits;
  for (char c : pin_input) {
    if (c >= '0' && c <= '9' && digits.size() < 4) digits += c;
  }
  if (digits.size() != 4) {
    status = "Enter the 4-digit code from the other screen.";
    return;
  }
  pin_input = digits;
  if (!peer) {
    status = "No nearby send on this Wi-Fi.";
    return;
  }
  status.clear();
  progress.reset();
  screen = Screen::FastTransfer;
  backend_->spawn_fetch(*peer, pin_input, tx);
}

bool QuillmereApp::was_declined(const Peer& p) const {
  return std::any_of(declined.begin(), declined.end(),
                     [&](const Peer& d) { return d.address == p.address; });
}

void QuillmereApp::decline_incoming() {
  // Discovery keeps announcing the same offer: remember it so the next frame does not choose it
  // again. A new send from that device listens on a new port and is offered afresh.
  if (peer) declined.push_back(*peer);
  peer.reset();
  pin_input.clear();
}

std::optional<Peer> QuillmereApp::recv_peer() {
  if (!discovery) return std::nullopt;
  for (auto& p : discovery->peers()) {
    if (p.name != settings.device_name) return std::move(p);
  }
  return std::nullopt;
}

}  // namespace quillmere::desktop
