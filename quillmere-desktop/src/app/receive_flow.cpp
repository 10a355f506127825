// The receive flow: the camera and reader while the receive screen is open, every arrival on its
// way to the review screen, the password step, and the review screen's actions.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "app/app.hpp"
#include "app/app_internal.hpp"
#include "app/preflight.hpp"
#include "error.hpp"
#include "quillmere/format.hpp"
#include "quillmere/seal.hpp"
#include "quillmere/text.hpp"

namespace quillmere::desktop {

using detail::saturating_add;
namespace fs = std::filesystem;

namespace {

// Clamps a grid dimension into a byte: 0 becomes 1 and 300 becomes 255.
std::uint8_t grid_side(std::uint32_t n) {
  return static_cast<std::uint8_t>(std::clamp<std::uint32_t>(n, 1, 255));
}

// A kept file as the review screen lists it: its path inside the kept files, with its size.
std::string file_line(const fs::path& file, const fs::path& files_dir) {
  fs::path shown = file.lexically_relative(files_dir);
  // A file outside files_dir (its relative path starts with "..") or one with no relative path is
  // shown by its full path.
  if (shown.empty() || *shown.begin() == "..") shown = file;
  std::string text = lossy_utf8(shown.string());
  std::replace(text.begin(), text.end(), '\\', '/');
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file, ec);
  // A size that cannot be read is shown as 0 bytes rather than failing the line.
  return fmt::format("{}  ·  {}", text, format_bytes(ec ? 0 : size));
}

}  // namespace

// unsealing is cleared first, so another attempt can start after a failure or after a late answer.
void QuillmereApp::handle_msg(msg::Unsealed m) {
  review.unsealing = false;
  // Leaving the password screen forgets the sealed bytes; a late answer has nothing to open.
  if (!review.sealed) return;
  if (!m.result) {
    // On failure the sealed bytes and the password stay, so the user can try again from the same
    // screen.
    review.error = std::move(m.result.error());
    return;
  }
  // The method is read before reset() destroys the pair.
  const Method method = review.sealed->second;
  review.sealed.reset();
  review.password.clear();
  review.error.clear();
  open_review_with(std::move(*m.result), method, true);
}

void QuillmereApp::open_recent(const RecentItem& item) {
  // fresh is false for an item reopened from the list, and the old texture is dropped so this
  // item's picture gets uploaded.
  review.shown = ReviewState{item, preview_for(item), false};
  review.texture.reset();
  status.clear();
  screen = Screen::Review;
}

void QuillmereApp::open_receive() {
  // The old camera lets go of the device before the new one asks for it.
  receive.reset();
  receive.camera = backend_->start_camera();
  // A reader is started only when there is a camera to feed it.
  receive.decode_worker = receive.camera ? backend_->start_reader() : nullptr;
  receive.stats.window_start = ReceiveStats::Clock::now();
  screen = Screen::Receive;
  if (receive.camera)
    status.clear();
  else
    status = Notice::error("No camera. Point another device at codes, or use this Wi-Fi.");
}

void QuillmereApp::stop_receive() {
  receive.stop();
  if (discovery) discovery->stop_advertise();
}

void QuillmereApp::open_review(Bytes bytes, Method method) {
  stop_receive();
  // Sealed bytes wait on the password screen together with their method; anything else goes
  // straight to review, marked as not protected.
  if (!backend_->is_sealed(bytes)) {
    open_review_with(std::move(bytes), method, false);
    return;
  }
  review.sealed = std::pair{std::move(bytes), method};
  review.password.clear();
  review.error.clear();
  status.clear();
  screen = Screen::Password;
}

void QuillmereApp::open_review_with(Bytes bytes, Method method, bool protected_) {
  stop_receive();
  // record_received stores the arrival; on failure the user is returned Home with the reason, and
  // review.shown is left untouched.
  auto item = backend_->record_received(bytes, method, protected_);
  if (!item) {
    status = Notice::error(fmt::format("Could not open: {}", item.error()));
    screen = Screen::Home;
    return;
  }
  // The recent list is reloaded so that the new arrival shows up in it.
  history.items = backend_->load_recent();
  review.shown = std::move(*item);
  review.texture.reset();
  status.clear();
  screen = Screen::Review;
}

// Each call takes at most one frame: it is uploaded for display, counted, and offered to the
// reader with the decoder's current grid guess. The call then drains the reader's results, one
// list of payloads per read frame.
void QuillmereApp::poll_camera() {
  if (!receive.camera) return;
  if (auto frame = receive.camera->latest()) {
    if (upload_texture) {
      const RgbaImage picture{frame->width, frame->height, frame->to_color_image()};
      if (auto texture = upload("cam", picture, true)) receive.camera_texture = std::move(texture);
    }
    saturating_add(receive.stats.camera_frames, 1);
    if (receive.decode_worker) {
      const auto [columns, rows] = receive.decoder.scan_grid();
      receive.decode_worker->offer(std::move(*frame), {grid_side(columns), grid_side(rows)});
    }
  }
  std::vector<Bytes> payloads;
  if (receive.decode_worker) {
    auto results = receive.decode_worker->results();
    saturating_add(receive.stats.read_frames, results.size());
    for (auto& r : results)
      for (auto& p : r) payloads.push_back(std::move(p));
    saturating_add(receive.stats.payloads, payloads.size());
  }
  const auto now = ReceiveStats::Clock::now();
  // The window rolls before the payloads are handled. If handling opens the review screen, the
  // screen check below skips the ordinary reply.
  roll_receive_window(now);
  handle_payloads(std::move(payloads));
  if (screen == Screen::Receive) update_reply(now, false);
}

// Nothing happens until one second has passed. Rates then use the actual elapsed time, so 45 read
// frames over 1.5 s give 30 fps. The 0.001 s floor keeps the division away from zero.
void QuillmereApp::roll_receive_window(ReceiveStats::Clock::time_point now) {
  auto& st = receive.stats;
  const std::chrono::duration<float> elapsed = now - st.window_start;
  if (elapsed.count() < 1.0f) return;
  const float t = std::max(elapsed.count(), 0.001f);
  st.read_fps = static_cast<float>(st.read_frames) / t;
  st.camera_fps = static_cast<float>(st.camera_frames) / t;
  st.codes_per_sec = st.payloads;
  const std::uint64_t bytes = receive.decoder.bytes_accepted();
  // If the decoder's count is below the last one seen (for example after a new decoder), the
  // growth counts as zero.
  const std::uint64_t grown = bytes > st.last_bytes_accepted ? bytes - st.last_bytes_accepted : 0;
  st.kb_per_sec = static_cast<float>(grown) / t / 1024.0f;
  st.last_bytes_accepted = bytes;
  const std::uint64_t fresh = receive.decoder.fresh_count();
  const std::uint64_t damaged = receive.decoder.damaged_count();
  // Fresh and damaged counts are deltas since the last window, clamped at zero if a counter went
  // back and capped at UINT32_MAX.
  st.fresh_per_sec = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(fresh - std::min(fresh, st.fresh_at_start), UINT32_MAX));
  st.damaged_per_sec = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(damaged - std::min(damaged, st.damaged_at_start), UINT32_MAX));
  st.fresh_at_start = fresh;
  st.damaged_at_start = damaged;
  // update_reply compares against windows, so a reply is rebuilt at most once per closed window.
  ++st.windows;
  // Until the decoder accepts a packet, the hint depends on whether any code was read in this
  // window; after that, it only prompts when reading drops below 8 fps.
  if (receive.decoder.ok_count() == 0)
    receive.camera_hint = st.payloads == 0 ? "No code read yet. Move closer and hold still."
                                           : "Codes seen. Hold still so they can be read.";
  else
    receive.camera_hint = st.read_fps < 8.0f ? "Point closer. Fill the frame." : "";
  st.camera_frames = st.read_frames = st.payloads = 0;
  st.window_start = now;
}

void QuillmereApp::copy_decoder_stats() {
  auto& st = receive.stats;
  st.pieces = receive.decoder.ids_seen();
  st.k = receive.decoder.header() ? std::optional(receive.decoder.header()->source_symbols)
                                  : std::nullopt;
  st.ok = receive.decoder.ok_count();
  st.damaged = receive.decoder.damaged_count();
  st.rejected = receive.decoder.rejected_count();
  // rejected reported to the screen also includes the codes that were neither packets nor tickets.
  saturating_add(st.rejected, st.not_ours);
  st.progress = receive.decoder.progress();
  st.header_known = receive.decoder.has_header();
}

// Each payload is tried as a pairing ticket first (only when it is valid UTF-8), then as a packet,
// and otherwise counted as not ours.
void QuillmereApp::handle_payloads(std::vector<Bytes> payloads) {
  for (auto& payload : payloads) {
    const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
    if (is_valid_utf8(text)) {
      if (auto ticket = backend_->parse_ticket(text)) {
        wifi.pin_input = ticket->pin;
        wifi.peer = ticket->peer();
        continue;
      }
    }
    if (has_packet_magic(payload)) {
      const std::size_t ids_before = receive.decoder.ids_seen();
      auto outcome = receive.decoder.push(payload);
      if (!outcome) {
        copy_decoder_stats();
        // A digest failure is reported as Restarted in the next reply; update_reply clears the
        // flag once it has been sent.
        if (outcome.error().is<err::HashMismatch>()) receive.restarted = true;
        status = Notice::error(outcome.error().display());
        continue;
      }
      if (auto* done = std::get_if<FountainDecoder::Done>(&*outcome)) {
        copy_decoder_stats();
        update_reply(ReceiveStats::Clock::now(), true);
        // The return drops any payloads left in this batch; the receive flow is stopped by
        // open_review.
        open_review(std::move(done->payload), Method::Light);
        return;
      }
      const bool damaged = std::holds_alternative<FountainDecoder::Damaged>(*outcome);
      // A symbol packet that adds no new ID is one the decoder already had.
      if (!damaged && packet_type(payload) == PacketType::Symbol &&
          receive.decoder.ids_seen() == ids_before)
        saturating_add(receive.stats.duplicates, 1);
      copy_decoder_stats();
      // A damaged packet keeps the current status, and a good one clears an earlier error.
      if (!damaged) status.clear();
      continue;
    }
    saturating_add(receive.stats.not_ours, 1);
    copy_decoder_stats();
    status = Notice::error("Saw a code that is not an Quillmere packet.");
  }
}

void QuillmereApp::unseal_incoming() {
  if (!review.sealed) return;
  if (review.password.empty()) {
    review.error = "Enter the password.";
    return;
  }
  // The answer comes back through tx as msg::Unsealed, which clears the flag.
  if (review.unsealing) return;  // one key derivation at a time
  review.unsealing = true;
  review.error.clear();
  backend_->spawn_unseal(review.sealed->first, review.password, tx);
}

void QuillmereApp::save_review() {
  if (!review.shown) return;
  auto folder = backend_->pick_folder();
  // A cancelled folder picker changes nothing.
  if (!folder) return;
  // A placed arrival has no copy here: it moves from where it landed.
  const RecentItem& item = review.shown->item;
  auto saved =
      item.only_listed ? recent::move_saved(item, *folder) : recent::save_copy(item, *folder);
  if (!saved) {
    status = Notice::error(fmt::format("Save failed: {}", saved.error().display()));
    return;
  }
  std::string where = lossy_utf8(saved->string());
  // Only a copied item has its destination recorded in the recent store. The shown item is updated
  // either way, so the screen shows where it went.
  if (!item.only_listed) recent::set_saved_to(item.id, where);
  review.shown->item.saved_to = where;
  history.items = backend_->load_recent();
  status = Notice::success(fmt::format("Saved to {}", where));
}

void QuillmereApp::copy_review() {
  if (!review.shown || !review.shown->item.holds_text()) return;
  // A clipboard failure leaves the status as it was.
  if (backend_->set_clipboard_text(review.shown->item.text())) status = Notice::success("Copied.");
}

void QuillmereApp::remove_recent(const std::string& id) {
  recent::remove(id);
  // The cached thumbnail is dropped along with the item, so a stale picture cannot be shown.
  history.thumbs.erase(id);
  history.items = backend_->load_recent();
}

// Tried in order: text, a listed-only item's recorded list (or a summary when the list is empty),
// the first image that decodes, the kept files, and then a summary. An image that fails to decode
// falls through to the file list.
ReviewPreview preview_for(const RecentItem& item) {
  if (item.holds_text()) return preview::Text{item.text()};
  if (item.only_listed) {
    // Its list, as recorded: the files themselves may be anywhere by now.
    const auto listed = recent::read_list(item);
    if (listed.empty()) return preview::Summary{item.title, item.bytes};
    preview::Files list;
    list.total = listed.size();
    const std::size_t shown = std::min(listed.size(), kReviewFileLines);
    for (std::size_t i = 0; i < shown; ++i)
      list.lines.push_back(
          fmt::format("{}  ·  {}", listed[i].first, format_bytes(listed[i].second)));
    return list;
  }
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
    // With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole path is used. A
    // trailing slash leaves an empty name, which becomes "File".
    const std::string last = path.substr(path.rfind('/') + 1);
    return last.empty() ? "File" : last;
  }
  // Several entries give a count such as "3 files"; no entries give "0 files".
  return fmt::format("{} files", manifest.entries.size());
}

std::expected<Bytes, std::string> unseal_message(ByteView sealed, const std::string& password) {
  auto opened = unseal(sealed, password);
  if (opened) return std::move(*opened);
  // A wrong password gets a fixed hint; any other failure is shown as a sentence made from its
  // display text.
  if (opened.error().is<err::WrongPassword>())
    return std::unexpected(std::string("Wrong password. Passwords are case sensitive."));
  return std::unexpected(as_sentence(opened.error().display()));
}

}  // namespace quillmere::desktop
