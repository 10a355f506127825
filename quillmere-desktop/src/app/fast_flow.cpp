// Wi-Fi in the application: the offer on the send side, the download on the receive side, and
// the choice of a nearby sender.

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/app_internal.hpp"

namespace quillmere::desktop {

void QuillmereApp::start_fast_send() {
  if (protect) {
    status = "Wi-Fi is already encrypted with its PIN. Turn off the password to use Wi-Fi.";
    return;
  }
  const Pack* offered = fast_offer_pack();
  if (!offered) return;
  if (!settings.fast_enabled) {
    status = "This Wi-Fi is turned off in Settings.";
    return;
  }
  // Listening, the ticket and the offer worker (sending `offered`) arrive with the Wi-Fi module.
}

void QuillmereApp::abort_fast_send() {
  fast_cancel->store(true, std::memory_order_seq_cst);
  if (discovery) discovery->stop_advertise();
  ticket_texture.reset();
}

void QuillmereApp::handle_msg(msg::Progress m) {
  progress = std::pair{m.done, m.total};
}

void QuillmereApp::handle_msg(msg::Fetched m) {
  if (m.result) {
    open_review(std::move(*m.result), "fast");
    return;
  }
  status = std::move(m.result.error());
  screen = Screen::Receive;
}

void QuillmereApp::handle_msg(msg::FastDone m) {
  if (!m.error) {
    record_sent("fast", false);
    status = "Sent on this Wi-Fi.";
    screen = Screen::Home;
  } else {
    status = fmt::format("{}  You can still show codes on this screen.", *m.error);
    if (pending_pack) screen = Screen::Preflight;
  }
  progress.reset();
  if (discovery) discovery->stop_advertise();
}

void QuillmereApp::choose_peer() {
  for (auto& p : discovery->peers()) {
    if (p.name != settings.device_name) {
      peer = std::move(p);
      return;
    }
  }
}

// Not built yet: the Wi-Fi download.
void QuillmereApp::accept_incoming() {}

std::optional<Peer> QuillmereApp::recv_peer() {
  return std::nullopt;
}

}  // namespace quillmere::desktop
