// The receive flow: the camera and reader while the receive screen is open, every arrival on its
// way to the review screen, the password step, and the review screen's actions.

#include <fmt/format.h>

#include <chrono>

#include "app/app.hpp"
#include "app/app_internal.hpp"
#include "quillmere/text.hpp"

namespace quillmere::desktop {

using detail::is_ip_address;
using detail::kLightMagic;
using detail::saturating_add;

void QuillmereApp::handle_msg(msg::Unsealed m) {
  unsealing = false;
  if (!m.result) {
    unseal_error = std::move(m.result.error());
    return;
  }
  std::string method = sealed_incoming ? sealed_incoming->second : "light";
  sealed_incoming.reset();
  unlock_password.clear();
  unseal_error.clear();
  open_review_with(std::move(*m.result), method, true);
}

void QuillmereApp::open_recent(const RecentItem& item) {
  review = ReviewState{item, {}, false};
  review_texture.reset();
  status.clear();
  screen = Screen::Review;
}

void QuillmereApp::open_receive() {
  decoder = FountainDecoder{};
  rx_stats = ReceiveStats{};
  camera_hint.clear();
  camera = backend_->start_camera();
  decode_worker = camera ? backend_->start_reader() : nullptr;
  rx_stats.window_start = ReceiveStats::Clock::now();
  screen = Screen::Receive;
  if (camera)
    status.clear();
  else
    status = "No camera. Point another device at codes, or use this Wi-Fi.";
}

void QuillmereApp::stop_receive() {
  camera.reset();
  decode_worker.reset();
  camera_texture.reset();
  if (discovery) discovery->stop_advertise();
}

void QuillmereApp::open_review(Bytes bytes, const std::string& method) {
  stop_receive();
  if (!backend_->is_sealed(bytes)) {
    open_review_with(std::move(bytes), method, false);
    return;
  }
  sealed_incoming = std::pair{std::move(bytes), method};
  unlock_password.clear();
  unseal_error.clear();
  status.clear();
  screen = Screen::Password;
}

void QuillmereApp::open_review_with(Bytes bytes, const std::string& method, bool protected_) {
  stop_receive();
  auto item = backend_->record_received(bytes, method, protected_);
  if (!item) {
    status = fmt::format("Could not open: {}", item.error());
    screen = Screen::Home;
    return;
  }
  recent = backend_->load_recent();
  review = std::move(*item);
  review_texture.reset();
  status.clear();
  screen = Screen::Review;
}

void QuillmereApp::poll_camera() {
  if (!camera) return;
  if (auto frame = camera->latest()) {
    // The picture itself reaches the screen with the camera module's texture upload.
    saturating_add(rx_stats.camera_frames, 1);
    if (decode_worker) decode_worker->offer(std::move(*frame), 1);
  }
  std::vector<Bytes> payloads;
  if (decode_worker) {
    auto results = decode_worker->results();
    saturating_add(rx_stats.read_frames, results.size());
    for (auto& r : results)
      for (auto& p : r) payloads.push_back(std::move(p));
    saturating_add(rx_stats.payloads, payloads.size());
  }
  roll_receive_window(ReceiveStats::Clock::now());
  handle_payloads(std::move(payloads));
}

void QuillmereApp::roll_receive_window(ReceiveStats::Clock::time_point now) {
  auto& st = rx_stats;
  const std::chrono::duration<float> elapsed = now - st.window_start;
  if (elapsed.count() < 1.0f) return;
  const float t = std::max(elapsed.count(), 0.001f);
  st.read_fps = static_cast<float>(st.read_frames) / t;
  st.camera_fps = static_cast<float>(st.camera_frames) / t;
  st.window_payloads = st.payloads;
  const std::uint64_t bytes = decoder.received_bytes;
  const std::uint64_t grown = bytes > st.last_received_bytes ? bytes - st.last_received_bytes : 0;
  st.kb_per_sec = static_cast<float>(grown) / t / 1024.0f;
  st.last_received_bytes = bytes;
  if (decoder.accepted == 0)
    camera_hint = st.payloads == 0 ? "No code read yet. Move closer and hold still."
                                   : "Codes seen. Hold still so they can be read.";
  else
    camera_hint = st.read_fps < 8.0f ? "Point closer. Fill the frame." : "";
  st.camera_frames = st.read_frames = st.payloads = 0;
  st.window_start = now;
}

void QuillmereApp::handle_payloads(std::vector<Bytes> payloads) {
  for (auto& payload : payloads) {
    const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
    if (is_valid_utf8(text)) {
      if (auto ticket = backend_->parse_ticket(text)) {
        pin_input = ticket->pin;
        if (is_ip_address(ticket->address)) peer = Peer{ticket->name, ticket->address, ticket->port};
        continue;
      }
    }
    if (payload.size() >= 4 && text.starts_with(kLightMagic)) {
      auto outcome = backend_->push_packet(decoder, payload);
      switch (outcome.kind) {
        case PushOutcome::Kind::Progress:
          rx_stats.accepted = decoder.accepted;
          status.clear();
          break;
        case PushOutcome::Kind::Duplicate:
          saturating_add(rx_stats.duplicates, 1);
          break;
        case PushOutcome::Kind::Complete:
          open_review(std::move(outcome.content), "light");
          return;
        case PushOutcome::Kind::Error:
          saturating_add(rx_stats.rejected, 1);
          status = std::move(outcome.text);
          break;
      }
      continue;
    }
    saturating_add(rx_stats.rejected, 1);
    status = "Saw a code that is not an Quillmere packet.";
  }
}

// Not built yet: the password step, the preview and the review screen's actions.
void QuillmereApp::unseal_incoming() {}
void QuillmereApp::save_review() {}
void QuillmereApp::copy_review() {}
void QuillmereApp::remove_recent(const std::string&) {}

ReviewPreview preview_for(const RecentItem& item) {
  return preview::Summary{item.title, item.bytes};
}

std::expected<Bytes, std::string> unseal_message(ByteView, const std::string&) {
  return std::unexpected(std::string("Not available yet."));
}

}  // namespace quillmere::desktop
