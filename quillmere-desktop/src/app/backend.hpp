#pragma once
// The seams between the screen state and everything it starts or asks: workers, the codes
// session, the camera and reader, Wi-Fi discovery, the history, and the desktop services.
// `make_backend` (backend.cpp) gives the real ones; tests replace what they must control.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/messages.hpp"
#include "app/pending_types.hpp"
#include "camera/feed.hpp"
#include "decode/decode.hpp"
#include "light/reply_watch.hpp"
#include "quillmere/fast/net.hpp"
#include "quillmere/fast/ticket.hpp"
#include "quillmere/pack_stream.hpp"
#include "settings.hpp"

namespace quillmere::desktop {

struct PackJob {
  std::vector<std::filesystem::path> paths;
  bool single_folder = false;
  std::vector<std::string> extra_excludes;
  bool raised_cap = false;
  std::optional<std::uint32_t> photo_threshold_kb;  // none: no photo is looked for (KiB)
  // A selection larger than this is never read into memory: it is planned, summarised, then
  // read from disk for its fingerprint and served from the files (Wi-Fi only).
  std::uint64_t stream_above = kStreamAbove;
};

struct PaperJob {
  Bytes to_print;
  bool sealed = false;
  Bytes pack;
  std::string title;
  bool letter = false;
};

// An offer to a browser: content in memory, or a selection read from disk for it.
struct BrowserSendJob {
  std::uint64_t id = 0;  // answers carry it
  SharedPack pack;
  SharedStreamed streamed;
  std::string device_name;
  std::shared_ptr<std::atomic<bool>> stop;  // set: the reading stops, no offer is made
};

// What a browser uploaded once the page said it was done: names below `dest`.
struct BrowserArrival {
  std::filesystem::path dest;
  std::vector<std::string> saved;
  std::vector<std::string> texts;  // of `saved`: text typed in the page
};

// Discovery of nearby senders and the advertisement of our own offer.
class Discovery {
 public:
  virtual ~Discovery() = default;
  virtual std::vector<Peer> peers() const = 0;
  // Replaces any earlier advertisement; a failure only means receivers must use the ticket.
  virtual void advertise(const std::string& name, const ::quillmere::fast::SocketAddr& address) = 0;
  virtual void stop_advertise() = 0;
};

// The bound listener of a Wi-Fi offer and the address it listens on.
struct FastListen {
  ::quillmere::fast::TcpListener listener;
  ::quillmere::fast::SocketAddr address;
};

// A pairing ticket read from a code: the core's.
using Ticket = ::quillmere::fast::Ticket;

class Backend {
 public:
  virtual ~Backend() = default;

  // Workers: one detached thread per job, each reporting through `tx`.
  virtual void spawn_pack(PackJob job, UiSender tx) = 0;
  // Pasted text of a known kind, packed and summarised as "Paste".
  virtual void spawn_paste(std::string text, PayloadKind kind, bool raised_cap, UiSender tx) = 0;
  virtual void spawn_seal(Bytes pack, std::string password, bool for_paper, UiSender tx) = 0;
  virtual void spawn_paper(PaperJob job, UiSender tx) = 0;
  virtual void spawn_shrink(photo::ShrinkJob job, UiSender tx) = 0;

  // Receiving. The camera and the reader are nullptr when they cannot start.
  virtual std::unique_ptr<camera::CameraFeed> start_camera() = 0;
  virtual std::unique_ptr<decode::DecodeWorker> start_reader() = 0;
  // Sending by codes: the camera and reader that watch for the receiver's reply code; nullptr
  // when they cannot start.
  virtual std::unique_ptr<ReplyWatch> start_reply_watch() = 0;
  virtual std::optional<Ticket> parse_ticket(std::string_view text) = 0;
  virtual bool is_sealed(ByteView bytes) = 0;
  // Runs `unseal_message` on a worker that answers with `Unsealed`.
  virtual void spawn_unseal(Bytes sealed, std::string password, UiSender tx) = 0;
  // Decodes and records an arrival, giving what the review screen shows or the error text.
  virtual std::expected<ReviewState, std::string> record_received(const Bytes& bytes, Method method,
                                                                  bool protected_) = 0;

  // Wi-Fi discovery; nullptr when it cannot start.
  virtual std::unique_ptr<Discovery> start_discovery(const Settings& settings) = 0;
  virtual std::string new_pin() = 0;
  // The listener for a Wi-Fi offer on the local address, or the text to show.
  virtual std::expected<FastListen, std::string> listen_fast() = 0;
  // The Wi-Fi send worker: serves `pack` until a receiver has it or `cancel` is set. The pack is
  // shared, not copied: the pending pack stays for codes and paper.
  virtual void spawn_fast_send(::quillmere::fast::TcpListener listener, std::string pin,
                               std::shared_ptr<const Bytes> pack,
                               ::quillmere::fast::CancelFlag cancel, UiSender tx) = 0;
  // The same for a streamed selection: listens at once and makes the offer once its reading has
  // given the fingerprint. On success the sent files are recorded in the history.
  virtual void spawn_fast_send_streamed(::quillmere::fast::TcpListener listener, std::string pin,
                                        SharedStreamed streamed, std::string title,
                                        ::quillmere::fast::CancelFlag cancel, UiSender tx) = 0;
  // The Wi-Fi receive worker: fetches the pack offered by `peer` into a partial file in the
  // incoming folder, and opens it from there; files larger than the history keeps go straight
  // into `save_to` instead (run_fetch).
  virtual void spawn_fetch(Peer peer, std::string pin, std::filesystem::path save_to,
                           UiSender tx) = 0;

  // A phone or any browser. Sending: makes the offer from the content on a worker (answers
  // BrowserReading, then BrowserReady) and serves it on `listener`.
  virtual void spawn_browser_send(::quillmere::fast::TcpListener listener, BrowserSendJob job,
                                  UiSender tx) = 0;
  // Receiving: serves the upload page on `listener`, uploads landing in `dest`.
  virtual std::expected<BrowserLink, std::string> start_browser_receive(
      ::quillmere::fast::TcpListener listener, const std::filesystem::path& dest,
      const std::string& device_name) = 0;
  // Keeps what a browser uploaded in the history; answers BrowserArrived.
  virtual void spawn_browser_arrival(BrowserArrival arrival, UiSender tx) = 0;
  // Records a streamed selection a browser received, as after a Wi-Fi send (kept when the
  // history keeps it, else listed), on a worker; answers HistoryChanged.
  virtual void record_streamed_send(SharedStreamed streamed, std::string fingerprint,
                                    std::string title, UiSender tx) = 0;

  // History.
  virtual std::vector<RecentItem> load_recent() = 0;
  virtual void record_sent(const Pack& pack, const std::string& title, Method method,
                           bool sealed) = 0;

  // Desktop services. The pickers block until the user answers; nothing when cancelled.
  virtual void open_path(const std::filesystem::path& path) = 0;
  virtual void reveal(const std::filesystem::path& path) = 0;
  // A web page in the default browser.
  virtual void open_web(const std::string& url) = 0;
  virtual std::optional<std::filesystem::path> pick_folder() = 0;
  virtual std::vector<std::filesystem::path> pick_files() = 0;
  virtual std::optional<std::string> clipboard_text() = 0;
  // False when the clipboard could not be written.
  virtual bool set_clipboard_text(const std::string& text) = 0;
};

// The real desktop services: pickers, clipboard, opener, discovery, camera, reader and workers.
std::unique_ptr<Backend> make_backend();

// The workers' bodies, run on the calling thread (tests drive them directly).
// A selection above `job.stream_above` answers with Planned, then Reading messages and ReadDone.
void run_pack_job(const PackJob& job, const UiSender& tx);
void run_paste_job(const std::string& text, PayloadKind kind, bool raised_cap, const UiSender& tx);
void run_seal_job(const Bytes& pack, const std::string& password, bool for_paper,
                  const UiSender& tx);
void run_paper_job(const PaperJob& job, const std::filesystem::path& folder, const UiSender& tx);
void run_fast_send(::quillmere::fast::TcpListener listener, const std::string& pin,
                   const Bytes& pack, const ::quillmere::fast::CancelFlag& cancel,
                   const UiSender& tx);
void run_fast_send_streamed(::quillmere::fast::TcpListener listener, const std::string& pin,
                            StreamedSend& streamed, const std::string& title,
                            const ::quillmere::fast::CancelFlag& cancel, const UiSender& tx);
// The phone-or-browser workers. The offer's server is started with the same rules as on the
// command line: 15 minutes idle, the Blob limit the page is told.
void run_browser_send(::quillmere::fast::TcpListener listener, const BrowserSendJob& job,
                      const UiSender& tx);
std::expected<BrowserLink, std::string> start_browser_server(
    ::quillmere::fast::TcpListener listener, ::quillmere::browser::ServerOptions options);
void run_browser_arrival(const BrowserArrival& arrival, const UiSender& tx);
// Where a Wi-Fi arrival goes.
struct FetchPlaces {
  std::filesystem::path incoming;  // partial files of what the history keeps
  std::filesystem::path save_to;   // files and folders above `kept_limit`, placed for the user
  std::uint64_t kept_limit = 0;
};
// Fetches into a partial file in `incoming` (resumed from an earlier one of the same offer; stale
// ones are removed first). Files and folders are unpacked from it into the history in bounded
// memory and answer FetchedKept; text and password-protected bytes, small by nature, are read
// back and answer Fetched. The partial file goes once its content is kept.
// Files and folders whose offer is above `kept_limit` are written once, through a staging folder
// in `save_to`, and moved into place there under their own name (a folder under the title), made
// free; the history lists them where they are and answers FetchedKept. Stale staging folders and
// partial files in `save_to` are removed first.
void run_fetch(const Peer& peer, const std::string& pin, const FetchPlaces& places,
               const UiSender& tx);

}  // namespace quillmere::desktop
