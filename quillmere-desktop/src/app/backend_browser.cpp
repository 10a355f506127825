// A phone or any browser: the offer's server for sending and for receiving, and the keeping of
// what a browser uploaded.

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/app.hpp"
#include "app/desktop_backend.hpp"
#include "quillmere/browser/link.hpp"
#include "quillmere/browser/offer.hpp"
#include "quillmere/browser/upload_file.hpp"
#include "quillmere/filename.hpp"
#include "quillmere/hash.hpp"
#include "quillmere/pack_stream.hpp"
#include "quillmere/rename.hpp"
#include "quillmere/selection.hpp"
#include "quillmere/text.hpp"
#include "recent/recent.hpp"

namespace quillmere::desktop {
namespace fs = std::filesystem;
namespace browser = ::quillmere::browser;

namespace {

class ServerSession final : public BrowserSession {
 public:
  explicit ServerSession(std::unique_ptr<browser::BrowserServer> server)
      : server_(std::move(server)) {}
  browser::ServerStatus status() override { return server_->status(); }
  void stop() override { server_->stop(); }

 private:
  std::unique_ptr<browser::BrowserServer> server_;
};

// A text typed in the page opens as text when it is at most this long; longer, it stays a file.
constexpr std::uint64_t kTextMax = 1u << 20;

// The typed text, read back and removed from the folder; none when it is not a text that opens
// as one (too long, not UTF-8, blank), and then it stays as the file it is.
std::optional<Bytes> take_text(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec || size > kTextMax) return std::nullopt;
  Bytes raw;
  if (!append_file(path, raw)) return std::nullopt;
  const std::string text(as_chars(raw));
  if (!is_valid_utf8(text)) return std::nullopt;
  const auto kind = paste_kind(text);
  if (!kind) return std::nullopt;
  auto pack = pack_text(*kind, text, {});
  if (!pack) return std::nullopt;
  fs::remove(path, ec);
  return std::move(pack->bytes);
}

// The uploads `names` (in `dest`) moved into a new folder there named after `title` (a free
// name); one upload stays as it is. Returns where they are.
Result<fs::path> gather(const fs::path& dest, const std::vector<std::string>& names,
                        const std::string& title) {
  if (names.size() == 1) return dest / names[0];
  fs::path folder = unique(dest / browser::upload_file_name(title));
  if (::mkdir(folder.c_str(), 0777) != 0) return fail(io_error_errno(errno, folder.string()));
  for (const std::string& name : names) {
    const fs::path from = dest / name, to = folder / name;
    if (const int err = rename_noreplace(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str()); err != 0)
      return fail(io_error_errno(err, from.string()));
  }
  return folder;
}

}  // namespace

std::expected<BrowserLink, std::string> start_browser_server(fast::TcpListener listener,
                                                             browser::ServerOptions options) {
  const std::string cannot = "Could not serve the page on this Wi-Fi.";
  auto where = listener.local_addr();
  if (!where) return std::unexpected(cannot);
  auto secrets = browser::LinkSecrets::generate();
  if (!secrets) return std::unexpected(secrets.error().display());
  options.secrets = *secrets;
  std::string fingerprint;
  if (const auto* o = std::get_if<browser::DownloadOffer>(&options.offer))
    fingerprint = o->fingerprint;
  if (options.blob_limit == 0) options.blob_limit = browser::kDefaultBlobLimit;
  auto server = browser::BrowserServer::start(std::move(listener), std::move(options));
  if (!server) return std::unexpected(cannot);
  return BrowserLink{std::make_shared<ServerSession>(std::move(*server)),
                     browser::link_url(*where, *secrets), std::move(fingerprint)};
}

void run_browser_send(fast::TcpListener listener, const BrowserSendJob& job, const UiSender& tx) {
  Result<browser::DownloadOffer> offer = fail(err::NothingSelected{});
  if (job.pack) {
    offer = browser::pack_offer(*job.pack);
  } else if (job.streamed) {
    offer = browser::download_offer(
        job.streamed->plan,
        [&](std::uint64_t read, std::uint64_t total) {
          tx->try_send(msg::BrowserReading{job.id, read, total});
        },
        job.stop.get());
  }
  if (job.stop && job.stop->load()) return;  // the user left; nobody waits for the answer
  if (!offer) {
    tx->try_send(msg::BrowserReady{job.id, std::unexpected(offer.error().display())});
    return;
  }
  browser::ServerOptions options;
  options.offer = std::move(*offer);
  options.device_name = job.device_name;
  tx->try_send(
      msg::BrowserReady{job.id, start_browser_server(std::move(listener), std::move(options))});
}

void run_browser_arrival(const BrowserArrival& arrival, const UiSender& tx) {
  // A text typed in the page, alone, arrives as any text does.
  if (arrival.saved.size() == 1 && arrival.texts.size() == 1) {
    if (auto pack = take_text(arrival.dest / arrival.texts[0])) {
      tx->try_send(msg::BrowserArrived{std::unexpected(std::string()), std::move(*pack)});
      return;
    }
  }
  std::vector<fs::path> paths;
  for (const std::string& name : arrival.saved) paths.push_back(arrival.dest / name);
  const auto failed = [&](const Error& e) {
    tx->try_send(msg::BrowserArrived{std::unexpected(e.display()), std::nullopt});
  };
  auto plan = plan_send_paths(paths, false, {});
  if (!plan) return failed(plan.error());
  // Read once for the fingerprint the history keeps (BLAKE3 of the pack these files make).
  auto disk = stream_planned(plan->plan);
  if (!disk) return failed(disk.error());
  const std::string title =
      paths.size() == 1 ? plan->title : fmt::format("{} files from a browser", paths.size());
  const std::string hash = to_hex(disk->digest());
  RecentItem item;
  if (plan->plan.total <= recent::kept_limit()) {
    // Kept like any arrival the history keeps; the files stay where they landed.
    item = recent::record_files(plan->plan, hash, Method::Fast, title, false);
    const fs::path where = paths.size() == 1 ? paths[0] : arrival.dest;
    item.saved_to = lossy_utf8(where.native());
    recent::set_saved_to(item.id, *item.saved_to);
  } else {
    // Too large to keep a second copy of: listed where it is, as a large Wi-Fi arrival. Several
    // files are gathered into one folder under the title first (renamed, never copied), so that
    // the item names them alone, and "Save…" moves them and nothing else.
    auto placed = gather(arrival.dest, arrival.saved, title);
    if (!placed) return failed(placed.error());
    Manifest m;
    m.kind = plan->plan.kind;
    m.uncompressed_len = plan->plan.total;
    m.entries.resize(plan->plan.files.size());
    item = recent::record_placed(*placed, m, hash, Method::Fast, title);
  }
  ReviewPreview preview = preview_for(item);
  tx->try_send(msg::BrowserArrived{ReviewState{std::move(item), std::move(preview), true}, {}});
}

void DesktopBackend::spawn_browser_send(fast::TcpListener listener, BrowserSendJob job,
                                        UiSender tx) {
  std::thread([listener = std::move(listener), job = std::move(job), tx = std::move(tx)]() mutable {
    run_browser_send(std::move(listener), job, tx);
  }).detach();
}

std::expected<BrowserLink, std::string> DesktopBackend::start_browser_receive(
    fast::TcpListener listener, const fs::path& dest, const std::string& device_name) {
  browser::ServerOptions options;
  options.offer = browser::UploadOffer{dest, {}};
  options.device_name = device_name;
  return start_browser_server(std::move(listener), std::move(options));
}

void DesktopBackend::spawn_browser_arrival(BrowserArrival arrival, UiSender tx) {
  std::thread([arrival = std::move(arrival), tx = std::move(tx)] {
    run_browser_arrival(arrival, tx);
  }).detach();
}

void DesktopBackend::record_streamed_send(SharedStreamed streamed, std::string fingerprint,
                                          std::string title, UiSender tx) {
  std::thread([streamed = std::move(streamed), fingerprint = std::move(fingerprint),
               title = std::move(title), tx = std::move(tx)] {
    recent::record_sent_files(streamed->plan.plan, fingerprint, Method::Fast, title);
    tx->try_send(msg::HistoryChanged{});
  }).detach();
}

}  // namespace quillmere::desktop
