// The application applying what the user asked for in a frame, after drawing it, and the
// pictures it uploads before drawing so that screens only read.

#include <algorithm>

#include "app/app.hpp"
#include "app/preflight.hpp"
#include "quillmere/luma.hpp"
#include "quillmere/text.hpp"
#include "recent/recent.hpp"

namespace quillmere::desktop {

// Actions run in the order the screens returned them, so each one sees the state that the earlier
// ones left behind.
void QuillmereApp::apply(Actions actions) {
  for (auto& a : actions) apply(std::move(a));
}

// std::visit calls the act overload that matches the variant's alternative. Every act is private,
// so screen actions reach them only through here.
void QuillmereApp::apply(UiAction action) {
  std::visit([this](auto&& a) { act(std::move(a)); }, std::move(action));
}

Fields QuillmereApp::fields() {
  return {send.paste_text, send.seal_password, review.password,
          wifi.pin_input,  settings,           help.open};
}

// ---- navigation ----

void QuillmereApp::act(act::GoBack) {
  go_back();
}
void QuillmereApp::act(act::GoHome) {
  go_home();
}
void QuillmereApp::act(act::OpenSend) {
  screen = Screen::Send;
}
void QuillmereApp::act(act::OpenReceive) {
  open_receive();
}
void QuillmereApp::act(act::OpenSettings) {
  open_settings();
}
void QuillmereApp::act(act::OpenHelp a) {
  // The top bar's Help on the help screen itself does nothing.
  if (a.topic || screen != Screen::Help) open_help(std::move(a.topic));
}
void QuillmereApp::act(act::HelpShown) {
  help.topic.reset();
}

// ---- sending ----

void QuillmereApp::act(act::PickFiles) {
  pick_files();
}
void QuillmereApp::act(act::PickFolder) {
  pick_folder();
}
void QuillmereApp::act(act::PasteFromClipboard) {
  paste_from_clipboard();
}
void QuillmereApp::act(act::ConfirmPaste) {
  confirm_paste();
}
// The speed is only marked as changed here; end_frame writes it, so several changes in one frame
// cause one save.
void QuillmereApp::act(act::SetSpeed a) {
  settings.speed = std::move(a.key);
  settings_changed();
}
void QuillmereApp::act(act::SetProtect a) {
  // Turning protection off also clears the typed password, so switching it back on starts with an
  // empty field.
  send.protect = a.on;
  if (!a.on) send.seal_password.clear();
}
void QuillmereApp::act(act::ToggleSealPasswordShown) {
  send.show_seal_password = !send.show_seal_password;
}
void QuillmereApp::act(act::PhotoChoice a) {
  // A photo choice that arrives when the send flow has no photo is dropped.
  if (!send.photo) return;
  send.photo->remember = a.remember;
  // A new size and quality in the same action update the defaults together and start only one
  // shrink.
  if (a.size || a.quality) {
    // A new choice is also the default for the next photo.
    if (a.size) send.photo->size = settings.photo_size = *a.size;
    if (a.quality) send.photo->quality = settings.photo_quality = *a.quality;
    settings_changed();
    start_shrink();
  }
  // Use and keep are applied after any new shrink has started. With keep, the original becomes
  // pending, and the shrink just started is ignored when it finishes.
  if (a.use) apply_smaller(true);
  if (a.keep) keep_original();
}
void QuillmereApp::act(act::StartCodes) {
  start_codes();
}
void QuillmereApp::act(act::CodesDrawn a) {
  codes_drawn(a.module_px);
}
void QuillmereApp::act(act::FinishCodes) {
  finish_codes();
}
void QuillmereApp::act(act::SetWatchReplies a) {
  set_watch_replies(a.on);
}
void QuillmereApp::act(act::StartPaper) {
  start_paper();
}
void QuillmereApp::act(act::StartFastSend) {
  start_fast_send();
}
void QuillmereApp::act(act::ShowCodesInstead) {
  show_codes_instead();
}

// ---- receiving ----

void QuillmereApp::act(act::ToggleDetails) {
  // Unlike the other settings, this toggle is written at once by save_settings rather than at the
  // end of the frame.
  settings.show_details = !settings.show_details;
  save_settings();
}
void QuillmereApp::act(act::AcceptIncoming) {
  accept_incoming();
}
void QuillmereApp::act(act::DeclineIncoming) {
  decline_incoming();
}
void QuillmereApp::act(act::Unseal) {
  // An Unseal that arrives while review.unsealing is set is dropped.
  if (!review.unsealing) unseal_incoming();
}
void QuillmereApp::act(act::ToggleUnlockPasswordShown) {
  review.show_password = !review.show_password;
}

// ---- history and review ----

void QuillmereApp::act(act::SetFilter a) {
  history.filter = a.filter;
}
void QuillmereApp::act(act::OpenRecent a) {
  // An index past the end of the history list is ignored.
  if (a.index < history.items.size()) open_recent(history.items[a.index]);
}
void QuillmereApp::act(act::Resend a) {
  if (a.index >= history.items.size()) return;
  const RecentItem item = history.items[a.index];  // resend may reload the list
  resend(item);
}
void QuillmereApp::act(act::ResendShown) {
  if (!review.shown) return;
  const RecentItem item = review.shown->item;  // resend drops the review
  resend(item);
}
void QuillmereApp::act(act::CopyText a) {
  // The notice appears only when the backend reports that the clipboard was set; otherwise the
  // status is unchanged.
  if (backend_->set_clipboard_text(a.text)) status = Notice::success("Copied.");
}
void QuillmereApp::act(act::CopyShown) {
  copy_review();
}
void QuillmereApp::act(act::SaveShown) {
  save_review();
}
void QuillmereApp::act(act::RemoveShown) {
  if (!review.shown) return;
  // The id is copied first, because remove_recent changes the history that the shown item came
  // from.
  const std::string id = review.shown->item.id;
  remove_recent(id);
  // The shown item no longer exists in the history, so the review screen is left for Home.
  go_home();
}
void QuillmereApp::act(act::OpenPath a) {
  backend_->open_path(a.path);
}
void QuillmereApp::act(act::Reveal a) {
  backend_->reveal(a.path);
}

// ---- settings ----

void QuillmereApp::act(act::SettingsChanged) {
  settings_changed();
}
void QuillmereApp::act(act::PickSaveFolder) {
  pick_save_folder();
}
void QuillmereApp::act(act::ClearHistory) {
  clear_history();
}
void QuillmereApp::act(act::OpenWeb a) {
  backend_->open_web(a.url);
}
void QuillmereApp::act(act::StartBrowserSend) {
  start_browser_send();
}
void QuillmereApp::act(act::StartBrowserReceive) {
  start_browser_receive();
}
void QuillmereApp::act(act::StopBrowser) {
  stop_browser();
}

void QuillmereApp::pick_save_folder() {
  auto folder = backend_->pick_folder();
  // Cancelling the picker leaves the save folder setting unchanged.
  if (!folder) return;
  settings.save_received_to = lossy_utf8(folder->string());
  settings_changed();
}

void QuillmereApp::clear_history() {
  // The history and its kept copies are removed first. Then the partial files and the staging
  // folders in the current save folder are removed, before the in-memory list is reset.
  recent::clear();
  // Unfinished Wi-Fi receives go too: their partial files would otherwise wait a week.
  recent::remove_partials();
  // And the staging folders large arrivals left in the save folder.
  recent::remove_stages(save_received_dir(settings));
  history.reset();
  status = Notice::neutral("Recent cleared.");
}

// ---- pictures, before drawing ----

void QuillmereApp::upload_pictures() {
  // Without an uploader nothing is uploaded and no thumbnail entries are recorded, so tests keep
  // pictures only in memory.
  if (!upload_texture) return;
  switch (screen) {
    case Screen::Home:
      for (const RecentItem& item : history.items) {
        // Each item is tried once. A thumbnail that is missing or cannot be decoded is stored as
        // an empty entry, so it is not read again on every frame.
        if (history.thumbs.contains(item.id)) continue;
        std::optional<Texture> t;
        if (auto img = decode_rgba_file(item.dir() / "thumb.png", recent::kThumbSize))
          t = upload("thumb-" + item.id, *img, false);
        history.thumbs.emplace(item.id, std::move(t));
      }
      break;
    case Screen::Preflight:
      // The send preview is uploaded only while no preview texture is held.
      if (send.preflight && send.preflight->thumbnail && !send.preview_texture)
        send.preview_texture = upload("send-preview", *send.preflight->thumbnail, false);
      break;
    case Screen::Review:
      if (review.shown && !review.texture) {
        if (const auto* image = std::get_if<preview::Image>(&review.shown->preview)) {
          // An empty image gets no texture, so the check repeats on each frame of the review
          // screen.
          if (image->image.width > 0 && image->image.height > 0)
            review.texture = upload("rev-img", image->image, false);
        }
      }
      break;
    // No other screen uploads pictures.
    default:
      break;
  }
}

}  // namespace quillmere::desktop
