// Wi-Fi: discovery, the PIN, the listener, and the send and fetch workers.

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/app.hpp"
#include "app/desktop_backend.hpp"
#include "fast/mdns.hpp"
#include "quillmere/fast/fetch_arrival.hpp"
#include "quillmere/fast/fetch_file.hpp"
#include "quillmere/fast/serve.hpp"
#include "quillmere/fast/ticket.hpp"
#include "quillmere/fast/transfer.hpp"
#include "quillmere/filename.hpp"
#include "quillmere/hash.hpp"
#include "quillmere/pack_file.hpp"
#include "quillmere/seal.hpp"
#include "quillmere/stage.hpp"
#include "recent/recent.hpp"

namespace quillmere::desktop {
namespace fs = std::filesystem;
namespace {

// The application's view of the mDNS component.
class MdnsDiscovery : public Discovery {
 public:
  explicit MdnsDiscovery(std::unique_ptr<fast::FastDiscovery> d) : d_(std::move(d)) {}

  std::vector<Peer> peers() const override {
    std::vector<Peer> out;
    for (auto& seen : d_->peers()) out.push_back(std::move(seen.peer));
    return out;
  }
  void advertise(const std::string& name, const fast::SocketAddr& address) override {
    (void)d_->advertise(name, address, "offer");  // the ticket and the PIN still work without it
  }
  void stop_advertise() override { d_->stop_advertise(); }

 private:
  std::unique_ptr<fast::FastDiscovery> d_;
};

}  // namespace

std::unique_ptr<Discovery> DesktopBackend::start_discovery(const Settings&) {
  auto d = fast::FastDiscovery::start();
  if (!d) return nullptr;  // no daemon: the application runs without discovery
  return std::make_unique<MdnsDiscovery>(std::move(*d));
}

std::string DesktopBackend::new_pin() {
  // The random source does not fail on a working kernel; a PIN is still better than none.
  return fast::generate_pin().value_or("0000");
}

std::expected<FastListen, std::string> DesktopBackend::listen_fast() {
  auto addr = fast::pick_bind_addr(0);
  if (!addr) return std::unexpected(std::string("No local address (WAN dropped)."));
  const std::string cannot = "Could not listen on this Wi-Fi.";
  if (!fast::check_bind_addr(*addr)) return std::unexpected(cannot);
  auto listener = fast::bind_tcp_listener(*addr);
  if (!listener) return std::unexpected(cannot);
  auto bound = listener->local_addr();
  if (!bound) return std::unexpected(cannot);
  return FastListen{std::move(*listener), *bound};
}

void run_fast_send(fast::TcpListener listener, const std::string& pin, const Bytes& pack,
                   const fast::CancelFlag& cancel, const UiSender& tx) {
  auto served = fast::serve_pack(std::move(listener), pin, pack, cancel,
                                 [&](std::uint64_t done, std::uint64_t total) {
                                   tx->try_send(msg::Progress{done, total});
                                 });
  if (served) {
    tx->try_send(msg::FastDone{});
    return;
  }
  const Error& e = served.error();
  const bool cancelled = e.is<err::Cancelled>();
  tx->try_send(msg::FastDone{cancelled ? std::string("Cancelled.") : e.display(), cancelled});
}

void run_fast_send_streamed(fast::TcpListener listener, const std::string& pin,
                            StreamedSend& streamed, const std::string& title,
                            const fast::CancelFlag& cancel, const UiSender& tx) {
  auto served = fast::serve_pending(std::move(listener), pin, streamed.pending, cancel,
                                    [&](std::uint64_t done, std::uint64_t total) {
                                      tx->try_send(msg::Progress{done, total});
                                    });
  if (served) {
    // Recorded before the interface hears of it, so that the history it loads then holds the
    // item: kept like any send, copied from the files a chunk at a time, unless it is too large
    // to keep; then only its list is.
    recent::record_sent_files(streamed.plan.plan, to_hex(*served), Method::Fast, title);
    tx->try_send(msg::FastDone{});
    return;
  }
  const Error& e = served.error();
  const bool cancelled = e.is<err::Cancelled>();
  tx->try_send(msg::FastDone{cancelled ? std::string("Cancelled.") : e.display(), cancelled});
}

namespace {

// Text and sealed bytes are small by nature and open from memory as ever; anything larger than
// this is not opened from memory.
constexpr std::uint64_t kOpenInMemoryMax = kStreamAbove;

bool file_starts_sealed(const fs::path& path) {
  std::uint8_t head[kSealOverhead] = {};
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(head), sizeof head);
  return in.gcount() == static_cast<std::streamsize>(sizeof head) &&
         is_sealed(ByteView(head, sizeof head));
}

// Opens a fetched pack file and answers with what the review screen shows. The partial file is
// removed once its content is kept; a failure leaves it, so the same offer fetched again goes on
// from it (and it is removed with the stale ones after a week, or by Clear).
void open_fetched(const fs::path& path, const Digest& digest, const UiSender& tx) {
  std::error_code ec;
  // The header and manifest only; the file is closed again before it is unpacked.
  std::optional<Result<Manifest>> opened;
  if (!file_starts_sealed(path)) {
    auto pack = PackFile::open(path);
    opened = pack ? Result<Manifest>(pack->take_manifest()) : Result<Manifest>(fail(pack.error()));
  }
  if (!opened || (*opened && is_text_kind((*opened)->kind))) {
    const auto size = fs::file_size(path, ec);
    Bytes bytes;
    if (ec || size > kOpenInMemoryMax || !append_file(path, bytes)) {
      tx->try_send(msg::Fetched{std::unexpected(
          std::string("too large to open here; it is kept in the incoming folder"))});
      return;
    }
    fs::remove(path, ec);
    tx->try_send(msg::Fetched{std::move(bytes)});
    return;
  }
  if (!*opened) {
    fs::remove(path, ec);  // its digest matched: fetching it again gives the same bytes
    tx->try_send(msg::Fetched{std::unexpected(opened->error().display())});
    return;
  }
  const Manifest& manifest = **opened;
  auto item = recent::record_pack_file(path, manifest, to_hex(digest), Method::Fast,
                                       arrival_title(manifest),
                                       [&](std::uint64_t done, std::uint64_t total) {
                                         tx->try_send(msg::Unpacking{done, total});
                                       });
  if (!item) {
    tx->try_send(msg::FetchedKept{std::unexpected(item.error().display())});
    return;
  }
  fs::remove(path, ec);
  ReviewPreview preview = preview_for(*item);
  tx->try_send(msg::FetchedKept{ReviewState{std::move(*item), std::move(preview), true}});
}

// Whether a placed arrival goes into a folder of its own (named after its title) rather than
// beside the user's other files: anything but one file at the top of the pack.
bool places_as_folder(const Manifest& manifest) {
  return manifest.kind == PayloadKind::Tree || manifest.entries.size() != 1 ||
         manifest.entries.front().path.find('/') != std::string::npos;
}

// Where a placed arrival now is: its folder, or its one file under the name it got.
fs::path placed_path(const fs::path& dir, const Manifest& manifest, const Placed& placed) {
  if (!placed.folder.empty()) return dir / placed.folder;
  for (const auto& [index, path] : placed.renamed)
    if (index == 0) return dir / path;
  const StageLayout layout = plan_stage(manifest);
  return dir /
         (layout.entries.empty() ? manifest.entries.front().path : layout.entries.front().path);
}

}  // namespace

void run_fetch(const Peer& peer, const std::string& pin, const FetchPlaces& places,
               const UiSender& tx) {
  std::error_code ec;
  fs::create_directories(places.incoming, ec);
  const auto now = fs::file_time_type::clock::now();
  fast::remove_stale_partials(places.incoming, now);
  // Only our own leftovers there: partial files and staging folders of that exact name.
  fast::remove_stale_partials(places.save_to, now);
  fast::ArrivalFetch o;
  o.look_in = {places.incoming, places.save_to};
  o.choose = [&](const fast::Arrival& a) -> Result<fast::Destination> {
    using Kind = fast::Destination::Kind;
    if (!a.manifest || is_text_kind(a.manifest->kind) || a.size <= places.kept_limit)
      return fast::Destination{Kind::File, places.incoming, {}};
    std::error_code made;
    fs::create_directories(places.save_to, made);
    if (made) return fail(io_error(made, places.save_to.string()));
    fast::Destination d{Kind::Folder, places.save_to, {}};
    if (places_as_folder(*a.manifest)) d.place.folder_name = safe_name(arrival_title(*a.manifest));
    return d;
  };
  o.progress = [&](std::uint64_t done, std::uint64_t total) {
    tx->try_send(msg::Progress{done, total});
  };
  o.waiting = [&](std::uint64_t read, std::uint64_t total) {
    tx->try_send(msg::Waiting{read, total});
  };
  auto got = fast::fetch_arrival(peer.address, pin, o);
  if (!got) {
    tx->try_send(msg::Fetched{std::unexpected(got.error().display())});
    return;
  }
  if (got->destination.kind != fast::Destination::Kind::Folder) {
    open_fetched(got->file, got->digest, tx);
    return;
  }
  const Manifest& manifest = *got->manifest;
  const fs::path placed = placed_path(got->destination.dir, manifest, got->placed);
  RecentItem item = recent::record_placed(placed, manifest, to_hex(got->digest), Method::Fast,
                                          arrival_title(manifest));
  ReviewPreview preview = preview_for(item);
  tx->try_send(msg::FetchedKept{ReviewState{std::move(item), std::move(preview), true}});
}

void DesktopBackend::spawn_fast_send(fast::TcpListener listener, std::string pin,
                                     std::shared_ptr<const Bytes> pack, fast::CancelFlag cancel,
                                     UiSender tx) {
  std::thread([listener = std::move(listener), pin = std::move(pin), pack = std::move(pack),
               cancel = std::move(cancel), tx = std::move(tx)]() mutable {
    run_fast_send(std::move(listener), pin, *pack, cancel, tx);
  }).detach();
}

void DesktopBackend::spawn_fast_send_streamed(fast::TcpListener listener, std::string pin,
                                              SharedStreamed streamed, std::string title,
                                              fast::CancelFlag cancel, UiSender tx) {
  std::thread([listener = std::move(listener), pin = std::move(pin), streamed = std::move(streamed),
               title = std::move(title), cancel = std::move(cancel), tx = std::move(tx)]() mutable {
    run_fast_send_streamed(std::move(listener), pin, *streamed, title, cancel, tx);
  }).detach();
}

void DesktopBackend::spawn_fetch(Peer peer, std::string pin, fs::path save_to, UiSender tx) {
  FetchPlaces places{recent::incoming_dir(), std::move(save_to), recent::kept_limit()};
  std::thread([peer = std::move(peer), pin = std::move(pin), places = std::move(places),
               tx = std::move(tx)] {
    run_fetch(peer, pin, places, tx);
  }).detach();
}

}  // namespace quillmere::desktop
