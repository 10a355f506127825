#include "app/backend.hpp"

#include <fmt/format.h>

#include <thread>

#include "app/desktop_backend.hpp"
#include "app/preflight.hpp"
#include "quillmere/clipboard.hpp"
#include "quillmere/paper.hpp"
#include "quillmere/seal.hpp"
#include "quillmere/selection.hpp"
#include "system/clipboard.hpp"
#include "system/folders.hpp"
#include "system/open.hpp"
#include "system/picker.hpp"
#include "ui/format.hpp"

namespace quillmere::desktop {

void run_pack_job(const PackJob& job, const UiSender& tx) {
  auto sel = pack_send_paths(job.paths, job.single_folder, job.extra_excludes);
  if (!sel) {
    tx->try_send(msg::Packed{std::unexpected(sel.error().display())});
    return;
  }
  PreflightInfo info = preflight_from_pack(sel->pack, job.raised_cap, sel->file_count, sel->skipped,
                                           std::move(sel->title));
  // Only a single file chosen on its own can be a photo to make smaller.
  if (job.photo_threshold_kb && job.paths.size() == 1 && !job.single_folder) {
    std::error_code ec;
    if (!std::filesystem::is_directory(job.paths.front(), ec))
      info.photo = photo::photo_source(job.paths.front(), *job.photo_threshold_kb);
  }
  tx->try_send(msg::Packed{msg::PackedPack{std::move(sel->pack), std::move(info)}});
}

void run_paste_job(const std::string& text, PayloadKind kind, bool raised_cap, const UiSender& tx) {
  auto pack = pack_clipboard(kind, text);
  if (!pack) {
    tx->try_send(msg::Packed{std::unexpected(pack.error().display())});
    return;
  }
  PreflightInfo info = preflight_from_pack(*pack, raised_cap, 1, 0, "Paste");
  tx->try_send(msg::Packed{msg::PackedPack{std::move(*pack), std::move(info)}});
}

void run_seal_job(const Bytes& pack, const std::string& password, bool for_paper,
                  const UiSender& tx) {
  auto sealed = seal(pack, password);
  if (!sealed) {
    tx->try_send(
        msg::Sealed{std::unexpected(ui::as_sentence(sealed.error().display())), for_paper});
    return;
  }
  tx->try_send(msg::Sealed{std::move(*sealed), for_paper});
}

void run_paper_job(const PaperJob& job, const std::filesystem::path& folder, const UiSender& tx) {
  auto path = write_paper(job.to_print, job.pack, job.title, job.letter, folder);
  if (!path) {
    tx->try_send(msg::PaperDone{std::unexpected(path.error().display()), job.sealed});
    return;
  }
  tx->try_send(msg::PaperDone{std::move(*path), job.sealed});
}

void DesktopBackend::spawn_pack(PackJob job, UiSender tx) {
  std::thread([job = std::move(job), tx = std::move(tx)] { run_pack_job(job, tx); }).detach();
}

void DesktopBackend::spawn_paste(std::string text, PayloadKind kind, bool raised_cap, UiSender tx) {
  std::thread([text = std::move(text), kind, raised_cap, tx = std::move(tx)] {
    run_paste_job(text, kind, raised_cap, tx);
  }).detach();
}

void DesktopBackend::spawn_seal(Bytes pack, std::string password, bool for_paper, UiSender tx) {
  std::thread([pack = std::move(pack), password = std::move(password), for_paper,
               tx = std::move(tx)]() mutable {
    run_seal_job(pack, password, for_paper, tx);
    std::fill(password.begin(), password.end(), '\0');
  }).detach();
}

void DesktopBackend::spawn_paper(PaperJob job, UiSender tx) {
  std::thread([job = std::move(job), tx = std::move(tx)] {
    run_paper_job(job, system::downloads_dir(), tx);
  }).detach();
}

void DesktopBackend::spawn_shrink(photo::ShrinkJob job, UiSender tx) {
  std::thread([job = std::move(job), tx = std::move(tx)] {
    tx->try_send(photo::run_shrink(job));
  }).detach();
}

std::vector<RecentItem> DesktopBackend::load_recent() {
  return recent::load();
}

void DesktopBackend::record_sent(const Pack& pack, const std::string& title, Method method,
                                 bool sealed) {
  auto decoded = decode_pack(pack.bytes);
  if (!decoded) return;  // nothing is recorded for a pack that does not read back
  recent::record(pack.bytes, decoded->manifest, decoded->payload, true, method, title, sealed);
}

void DesktopBackend::open_path(const std::filesystem::path& path) {
  system::open_path(path);
}

void DesktopBackend::reveal(const std::filesystem::path& path) {
  system::reveal(path);
}

std::optional<std::filesystem::path> DesktopBackend::pick_folder() {
  return system::pick_folder_dialog();
}

std::vector<std::filesystem::path> DesktopBackend::pick_files() {
  return system::pick_files_dialog();
}

std::optional<std::string> DesktopBackend::clipboard_text() {
  return system::clipboard_text();
}

std::unique_ptr<Backend> make_backend() {
  return std::make_unique<DesktopBackend>();
}

}  // namespace quillmere::desktop
