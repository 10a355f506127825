// The receive flow: the camera and reader while the receive screen is open, every arrival on its
// way to the review screen, the password step, and the review screen's actions.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "app/app.hpp"
#include "app/app_internal.hpp"
#include "app/preflight.hpp"
#include "quillmere/seal.hpp"
#include "quillmere/text.hpp"
#include "ui/format.hpp"

namespace quillmere::desktop {

using detail::saturating_add;
namespace fs = std::filesystem;

namespace {

std::uint8_t grid_side(std::uint32_t n) {
  return static_cast<std::uint8_t>(std::clamp<std::uint32_t>(n, 1, 255));
}

// A kept file as the review screen lists it: its path inside the kept files, with its size.
std::string file_line(const fs::path& file, const fs::path& files_dir) {
  fs::path shown = file.lexically_relative(files_dir);
  if (shown.empty() || *shown.begin() == "..") shown = file;
  std::string text = lossy_utf8(shown.string());
  std::replace(text.begin(), text.end(), '\\', '/');
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file, ec);
  return fmt::format("{}  ·  {}", text, ui::format_bytes(ec ? 0 : size));
}

}  // namespace

void QuillmereApp::handle_msg(msg::Unsealed m) {
  unsealing = false;
  // Leaving the password screen forgets the sealed bytes; a late answer has nothing to open.
  if (!sealed_incoming) return;
  if (!m.result) {
    unseal_error = std::move(m.result.error());
    return;
  }
  const Method method = sealed_incoming->second;
  sealed_incoming.reset();
  unlock_password.clear();
  unseal_error.clear();
  open_review_with(std::move(*m.result), method, true);
}

void QuillmereApp::open_recent(const RecentItem& item) {
  review = ReviewState{item, preview_for(item), false};
  review_texture.reset();
  status.clear();
  screen = Screen::Review;
}

void QuillmereApp::open_receive() {
  decoder = FountainDecoder{};
  rx_stats = ReceiveStats{};
  camera_hint.clear();
  // The old camera lets go of the device before the new one asks for it.
  decode_worker.reset();
  camera.reset();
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

void QuillmereApp::open_review(Bytes bytes, Method method) {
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

void QuillmereApp::open_review_with(Bytes bytes, Method method, bool protected_) {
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
    if (upload_texture) {
      const RgbaImage picture{frame->width, frame->height, frame->to_color_image()};
      if (auto texture = upload("cam", picture, true)) camera_texture = std::move(texture);
    }
    saturating_add(rx_stats.camera_frames, 1);
    if (decode_worker) {
      const auto [columns, rows] = decoder.scan_grid();
      decode_worker->offer(std::move(*frame), {grid_side(columns), grid_side(rows)});
    }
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
  st.codes_per_sec = st.payloads;
  const std::uint64_t bytes = decoder.bytes_accepted();
  const std::uint64_t grown = bytes > st.last_bytes_accepted ? bytes - st.last_bytes_accepted : 0;
  st.kb_per_sec = static_cast<float>(grown) / t / 1024.0f;
  st.last_bytes_accepted = bytes;
  if (decoder.ok_count() == 0)
    camera_hint = st.payloads == 0 ? "No code read yet. Move closer and hold still."
                                   : "Codes seen. Hold still so they can be read.";
  else
    camera_hint = st.read_fps < 8.0f ? "Point closer. Fill the frame." : "";
  st.camera_frames = st.read_frames = st.payloads = 0;
  st.window_start = now;
}

void QuillmereApp::copy_decoder_stats() {
  auto& st = rx_stats;
  st.pieces = decoder.ids_seen();
  st.k = decoder.header() ? std::optional(decoder.header()->source_symbols) : std::nullopt;
  st.ok = decoder.ok_count();
  st.damaged = decoder.damaged_count();
  st.rejected = decoder.rejected_count();
  saturating_add(st.rejected, st.not_ours);
  st.progress = decoder.progress();
  st.header_known = decoder.has_header();
}

void QuillmereApp::handle_payloads(std::vector<Bytes> payloads) {
  for (auto& payload : payloads) {
    const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
    if (is_valid_utf8(text)) {
      if (auto ticket = backend_->parse_ticket(text)) {
        pin_input = ticket->pin;
        peer = ticket->peer();
        continue;
      }
    }
    if (has_packet_magic(payload)) {
      const std::size_t ids_before = decoder.ids_seen();
      auto outcome = decoder.push(payload);
      if (!outcome) {
        copy_decoder_stats();
        status = outcome.error().display();
        continue;
      }
      if (auto* done = std::get_if<FountainDecoder::Done>(&*outcome)) {
        copy_decoder_stats();
        open_review(std::move(done->payload), Method::Light);
        return;
      }
      const bool damaged = std::holds_alternative<FountainDecoder::Damaged>(*outcome);
      // A symbol packet that adds no new ID is one the decoder already had.
      if (!damaged && packet_type(payload) == PacketType::Symbol &&
          decoder.ids_seen() == ids_before)
        saturating_add(rx_stats.duplicates, 1);
      copy_decoder_stats();
      if (!damaged) status.clear();
      continue;
    }
    saturating_add(rx_stats.not_ours, 1);
    copy_decoder_stats();
    status = "Saw a code that is not an Quillmere packet.";
  }
}

void QuillmereApp::unseal_incoming() {
  if (!sealed_incoming) return;
  if (unlock_password.empty()) {
    unseal_error = "Enter the password.";
    return;
  }
  if (unsealing) return;  // one key derivation at a time
  unsealing = true;
  unseal_error.clear();
  backend_->spawn_unseal(sealed_incoming->first, unlock_password, tx);
}

void QuillmereApp::save_review() {
  if (!review) return;
  auto folder = backend_->pick_folder();
  if (!folder) return;
  auto saved = recent::save_copy(review->item, *folder);
  if (!saved) {
    status = fmt::format("Save failed: {}", saved.error().display());
    return;
  }
  std::string where = lossy_utf8(saved->string());
  recent::set_saved_to(review->item.id, where);
  review->item.saved_to = where;
  recent = backend_->load_recent();
  status = fmt::format("Saved to {}", where);
}

void QuillmereApp::copy_review() {
  if (!review || !review->item.holds_text()) return;
  if (backend_->set_clipboard_text(review->item.text())) status = "Copied.";
}

void QuillmereApp::remove_recent(const std::string& id) {
  recent::remove(id);
  thumbs.erase(id);
  recent = backend_->load_recent();
}

ReviewPreview preview_for(const RecentItem& item) {
  if (item.holds_text()) return preview::Text{item.text()};
  if (auto image = item.first_image()) {
    if (auto picture = decode_rgba_file(*image, kReviewImageMax))
      return preview::Image{std::move(*picture)};
  }
  const auto files = item.files();
  if (!files.empty()) {
    preview::Files list;
    list.total = files.size();
    const fs::path files_dir = item.dir() / "files";
    const std::size_t shown = std::min(files.size(), kReviewFileLines);
    list.lines.reserve(shown);
    for (std::size_t i = 0; i < shown; ++i) list.lines.push_back(file_line(files[i], files_dir));
    return list;
  }
  return preview::Summary{item.title, item.bytes};
}

std::string arrival_title(const Manifest& manifest) {
  if (manifest.name) return *manifest.name;
  switch (manifest.kind) {
    case PayloadKind::TextPlain:
    case PayloadKind::TextMarkdown:
      return "Text";
    case PayloadKind::TextUriList:
      return "Links";
    case PayloadKind::File:
    case PayloadKind::Tree:
      break;
  }
  if (manifest.entries.size() == 1) {
    const std::string& path = manifest.entries.front().path;
    const std::string last = path.substr(path.rfind('/') + 1);
    return last.empty() ? "File" : last;
  }
  return fmt::format("{} files", manifest.entries.size());
}

std::expected<Bytes, std::string> unseal_message(ByteView sealed, const std::string& password) {
  auto opened = unseal(sealed, password);
  if (opened) return std::move(*opened);
  if (opened.error().is<err::WrongPassword>())
    return std::unexpected(std::string("Wrong password. Passwords are case sensitive."));
  return std::unexpected(ui::as_sentence(opened.error().display()));
}

}  // namespace quillmere::desktop
