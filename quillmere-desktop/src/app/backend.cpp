/*
 * Runs the desktop backend's worker jobs and forwards its desktop services. Each spawn_* method
 * moves its arguments into a detached thread that calls the matching run_* function, which reports
 * only through tx->try_send, so tests can drive the run_* bodies on their own thread. run_pack_job
 * plans a selection before reading it. Above stream_above it hands a shared StreamedSend to the
 * interface, then read_streamed reads it from disk; otherwise it packs the selection in memory.
 * The remaining methods pass straight through to the system services and the history.
 */
#include "app/backend.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/desktop_backend.hpp"
#include "app/preflight.hpp"
#include "error.hpp"
#include "quillmere/clipboard.hpp"
#include "quillmere/hash.hpp"
#include "quillmere/paper.hpp"
#include "quillmere/seal.hpp"
#include "quillmere/selection.hpp"
#include "system/clipboard.hpp"
#include "system/folders.hpp"
#include "system/open.hpp"
#include "system/picker.hpp"

namespace quillmere::desktop {

namespace {

// Progress goes to the interface at most this often (and once at the end).
constexpr auto kReadingEvery = std::chrono::milliseconds(100);

// Reads a streamed selection for its fingerprint, telling how far it has come, and hands the
// pack served from its files to whoever offers it.
void read_streamed(const SharedStreamed& streamed, const UiSender& tx) {
  // next starts at now, so the first report goes out at once; after that one goes only 100 ms
  // later or when the read is complete, for example at 0, 100 and 200 ms, then at the end.
  auto next = std::chrono::steady_clock::now();
  auto disk = stream_planned(
      streamed->plan.plan,
      [&](const ReadProgress& r) {
        // The pending state is updated on every step, so only the messages are rate-limited and
        // its counts stay exact.
        streamed->pending.reading(r.bytes_done, r.bytes_total);
        const auto now = std::chrono::steady_clock::now();
        if (now < next && r.bytes_done < r.bytes_total) return;
        next = now + kReadingEvery;
        tx->try_send(msg::Reading{streamed, r});
      },
      &streamed->stop);
  // The failure is recorded in the pending state as well as sent, so both the shared state and the
  // interface hold the error.
  if (!disk) {
    streamed->pending.failed(disk.error());
    tx->try_send(msg::ReadDone{streamed, std::unexpected(disk.error().display())});
    return;
  }
  const std::string fingerprint = to_hex(disk->digest());
  const std::uint64_t size = disk->size();
  const Digest digest = disk->digest();
  streamed->pending.ready(std::make_shared<DiskPack>(std::move(*disk)), digest);
  tx->try_send(msg::ReadDone{streamed, fingerprint, size});
}

}  // namespace

void run_pack_job(const PackJob& job, const UiSender& tx) {
  // Names and sizes are judged before anything is read; a large selection is never read into
  // memory.
  auto chosen = plan_send_paths(job.paths, job.single_folder, job.extra_excludes);
  if (chosen && chosen->plan.total > job.stream_above) {
    auto streamed = std::make_shared<StreamedSend>();
    streamed->plan = std::move(*chosen);
    // Planned is sent before any reading, so the summary can be shown while the fingerprint is
    // still being computed.
    tx->try_send(msg::Planned{streamed, preflight_from_plan(streamed->plan, job.raised_cap)});
    read_streamed(streamed, tx);
    return;
  }
  auto sel = chosen ? pack_send_plan(*chosen) : Result<SelectionPack>(fail(chosen.error()));
  if (!sel) {
    tx->try_send(msg::Packed{std::unexpected(sel.error().display())});
    return;
  }
  PreflightInfo info = preflight_from_pack(sel->pack, job.raised_cap, sel->file_count, sel->skipped,
                                           std::move(sel->title));
  info.left_out = describe(sel->left_out);
  // Only a single file chosen on its own can be a photo to make smaller.
  if (job.photo_threshold_kb && job.paths.size() == 1 && !job.single_folder) {
    std::error_code ec;
    // With an error code given, a path that cannot be checked counts as not a directory, so a
    // photo is still looked for.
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
  // A paste is summarised as one file with nothing skipped.
  PreflightInfo info = preflight_from_pack(*pack, raised_cap, 1, 0, "Paste");
  tx->try_send(msg::Packed{msg::PackedPack{std::move(*pack), std::move(info)}});
}

void run_seal_job(const Bytes& pack, const std::string& password, bool for_paper,
                  const UiSender& tx) {
  auto sealed = seal(pack, password);
  if (!sealed) {
    // Only seal errors go through as_sentence before they reach the interface.
    tx->try_send(msg::Sealed{std::unexpected(as_sentence(sealed.error().display())), for_paper});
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

// The variable is read on each spawn and overrides whatever stream_above the job carried.
void DesktopBackend::spawn_pack(PackJob job, UiSender tx) {
  // Test hook: QUILLMERE_STREAM_ABOVE=BYTES lowers the size above which a selection is read from
  // disk instead of memory, so that the streamed path can be tried without gigabytes.
  if (const char* above = std::getenv("QUILLMERE_STREAM_ABOVE"))
    job.stream_above = std::strtoull(above, nullptr, 10);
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
    // The lambda is mutable, so this zeroes the thread's own captured copy of the password once
    // sealing has finished with it.
    std::fill(password.begin(), password.end(), '\0');
  }).detach();
}

void DesktopBackend::spawn_paper(PaperJob job, UiSender tx) {
  std::thread([job = std::move(job), tx = std::move(tx)] {
    // The downloads folder is looked up on the worker thread, when the job runs.
    run_paper_job(job, system::downloads_dir(), tx);
  }).detach();
}

void DesktopBackend::spawn_shrink(photo::ShrinkJob job, UiSender tx) {
  std::thread([job = std::move(job), tx = std::move(tx)] {
    // The shrink result is itself the message sent to the interface.
    tx->try_send(photo::run_shrink(job));
  }).detach();
}

std::vector<RecentItem> DesktopBackend::load_recent() {
  return recent::load();
}

void DesktopBackend::record_sent(const Pack& pack, const std::string& title, Method method,
                                 bool sealed) {
  // The pack is decoded again only to obtain the manifest and payload the history stores.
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

void DesktopBackend::open_web(const std::string& url) {
  system::open_url(url);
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
