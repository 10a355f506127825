#include "app/backend.hpp"

#include <fmt/format.h>

#include <thread>

#include "app/preflight.hpp"
#include "quillmere/clipboard.hpp"
#include "quillmere/paper.hpp"
#include "quillmere/random.hpp"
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
    tx->try_send(msg::Packed{std::unexpected(std::move(sel.error()))});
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
  tx->try_send(msg::PaperDone{std::move(path), job.sealed});
}

namespace {

// The send path, photo shrinking, the history and the desktop services are real; camera, reader
// and Wi-Fi discovery are stand-ins that start nothing and find nothing until their
// modules are wired in here.
class DesktopBackend final : public Backend {
 public:
  void spawn_pack(PackJob job, UiSender tx) override {
    std::thread([job = std::move(job), tx = std::move(tx)] { run_pack_job(job, tx); }).detach();
  }
  void spawn_paste(std::string text, PayloadKind kind, bool raised_cap, UiSender tx) override {
    std::thread([text = std::move(text), kind, raised_cap, tx = std::move(tx)] {
      run_paste_job(text, kind, raised_cap, tx);
    }).detach();
  }
  void spawn_seal(Bytes pack, std::string password, bool for_paper, UiSender tx) override {
    std::thread([pack = std::move(pack), password = std::move(password), for_paper,
                 tx = std::move(tx)]() mutable {
      run_seal_job(pack, password, for_paper, tx);
      std::fill(password.begin(), password.end(), '\0');
    }).detach();
  }
  void spawn_paper(PaperJob job, UiSender tx) override {
    std::thread([job = std::move(job), tx = std::move(tx)] {
      run_paper_job(job, system::downloads_dir(), tx);
    }).detach();
  }
  void spawn_shrink(photo::ShrinkJob job, UiSender tx) override {
    std::thread([job = std::move(job), tx = std::move(tx)] {
      tx->try_send(photo::run_shrink(job));
    }).detach();
  }

  std::unique_ptr<CameraFeed> start_camera() override { return nullptr; }
  std::unique_ptr<DecodeWorker> start_reader() override { return nullptr; }
  std::optional<Ticket> parse_ticket(std::string_view) override { return std::nullopt; }
  PushOutcome push_packet(FountainDecoder&, ByteView) override {
    return {PushOutcome::Kind::Error, {}, "Reading codes is not available yet."};
  }
  bool is_sealed(ByteView bytes) override { return quillmere::is_sealed(bytes); }
  std::expected<ReviewState, std::string> record_received(const Bytes&, const std::string&,
                                                          bool) override {
    return std::unexpected(std::string("opening received content is not available yet"));
  }

  std::unique_ptr<Discovery> start_discovery(const Settings&) override { return nullptr; }
  std::string new_pin() override {
    std::uint32_t n = 0;
    if (!os_random_below(10'000, n)) n = 0;
    return fmt::format("{:04}", n);
  }

  std::vector<RecentItem> load_recent() override { return recent::load(); }
  void record_sent(const Pack& pack, const std::string& title, const std::string& method,
                   bool sealed) override {
    auto decoded = decode_pack(pack.bytes);
    if (!decoded) return;  // nothing is recorded for a pack that does not read back
    recent::record(pack.bytes, decoded->manifest, decoded->payload, true, method, title, sealed);
  }

  void open_path(const std::filesystem::path& path) override { system::open_path(path); }
  void reveal(const std::filesystem::path& path) override { system::reveal(path); }
  std::optional<std::filesystem::path> pick_folder() override {
    return system::pick_folder_dialog();
  }
  std::vector<std::filesystem::path> pick_files() override { return system::pick_files_dialog(); }
  std::optional<std::string> clipboard_text() override { return system::clipboard_text(); }
};

}  // namespace

std::unique_ptr<Backend> make_backend() {
  return std::make_unique<DesktopBackend>();
}

}  // namespace quillmere::desktop
