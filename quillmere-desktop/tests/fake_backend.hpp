/*
 * Each backend method records its arguments in a Calls object and returns at once; the Calls
 * object is held by reference by the backend, its discoveries and its reply watches, so it must
 * outlive them all. No spawn method runs a worker or writes to its UiSender, so a test stands in
 * for each worker by sending that worker's message on the application's channel. Answers that
 * return values (pins, listen addresses, links, pickers, clipboard) come from the backend's public
 * fields or fixed values, so tests set those fields before the action.
 */
#pragma once
// A backend and a discovery that record what the application state asked of the outside world,
// for tests of the state without a window, camera, network or workers.

#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"

namespace qm_test {

namespace qd = quillmere::desktop;
namespace fs = std::filesystem;

// An offer to a browser whose server state is what the test sets.
struct ScriptedBrowserSession : qd::BrowserSession {
  // status() returns a copy of this each time it is asked, so a test changes fields between frames
  // to move the server along.
  quillmere::browser::ServerStatus now;
  // Counts every stop() call, repeated ones included, so tests compare with at least one or with a
  // count read earlier.
  int stops = 0;
  quillmere::browser::ServerStatus status() override { return now; }
  void stop() override { ++stops; }
};

// Records what the state asked of the outside world.
struct Calls {
  std::vector<qd::PackJob> packs;
  std::vector<std::pair<quillmere::Bytes, bool>> papers;  // bytes to print, sealed
  std::vector<std::pair<std::string, quillmere::PayloadKind>> pastes;
  std::vector<std::pair<quillmere::Bytes, std::string>> seals;  // pack, password
  std::vector<fs::path> revealed;
  std::vector<std::pair<qd::Method, bool>> sent;                     // method, sealed
  std::vector<std::pair<quillmere::Bytes, std::string>> sent_packs;  // pack, title
  std::vector<fs::path> opened;
  std::vector<qd::photo::ShrinkJob> shrinks;
  std::vector<std::pair<quillmere::Bytes, std::string>> unseals;  // sealed, password
  std::vector<std::string> copied;
  std::vector<std::string> web;
  int advert_stops = 0;
  int discovery_starts = 0;
  std::vector<std::pair<std::string, std::string>> adverts;  // name, address
  struct FastSend {
    std::string pin;
    std::shared_ptr<const quillmere::Bytes> pack;
    // Kept so a test can load the flag and see whether the state cancelled this send.
    quillmere::fast::CancelFlag cancel;
  };
  std::vector<FastSend> fast_sends;
  struct StreamedFastSend {
    std::string pin;
    qd::SharedStreamed streamed;
    std::string title;
    quillmere::fast::CancelFlag cancel;
  };
  std::vector<StreamedFastSend> streamed_sends;
  std::vector<std::pair<qd::Peer, std::string>> fetches;  // peer, PIN
  // Filled in step with fetches, so index i of both lists describes the same fetch.
  std::vector<fs::path> fetch_save_to;                    // the save folder of each fetch
  std::vector<qd::BrowserSendJob> browser_sends;
  std::vector<fs::path> browser_receives;  // where uploads were to land
  std::vector<qd::BrowserArrival> browser_arrivals;
  std::vector<std::pair<std::string, std::string>> streamed_records;  // fingerprint, title
  // The session every browser offer of the fake backend gets.
  std::shared_ptr<ScriptedBrowserSession> browser_session =
      std::make_shared<ScriptedBrowserSession>();
  // Codes the sender's reply watch reads next, handed over at its next look; and its starts.
  std::vector<quillmere::Bytes> watch_codes;
  // Rises on every start, even when no_watch_camera makes the start return null.
  int watch_starts = 0;
};

// The sender's watch for replies, reading what the test put in Calls::watch_codes.
class ScriptedReplyWatch : public qd::ReplyWatch {
 public:
  explicit ScriptedReplyWatch(Calls& c) : c_(c) {}
  // The exchange hands over the queued codes and leaves the list empty, so a later look returns
  // nothing until the test queues more.
  std::vector<quillmere::Bytes> codes() override { return std::exchange(c_.watch_codes, {}); }

 private:
  Calls& c_;
};

class FakeDiscovery : public qd::Discovery {
 public:
  // The peer list is copied here and peers() returns the same list for as long as this discovery
  // lives.
  FakeDiscovery(Calls& c, std::vector<qd::Peer> peers) : calls_(c), peers_(std::move(peers)) {}
  std::vector<qd::Peer> peers() const override { return peers_; }
  void advertise(const std::string& name, const quillmere::fast::SocketAddr& a) override {
    calls_.adverts.emplace_back(name, a.to_string());
  }
  void stop_advertise() override { ++calls_.advert_stops; }

 private:
  Calls& calls_;
  std::vector<qd::Peer> peers_;
};

class FakeBackend : public qd::Backend {
 public:
  explicit FakeBackend(Calls& c, std::vector<qd::Peer> peers = {})
      : c_(c), peers_(std::move(peers)) {}
  // The UiSender is dropped in every spawn method, so no answer reaches the state unless the test
  // sends one.
  void spawn_pack(qd::PackJob job, qd::UiSender) override { c_.packs.push_back(std::move(job)); }
  void spawn_paste(std::string text, quillmere::PayloadKind kind, bool, qd::UiSender) override {
    c_.pastes.emplace_back(std::move(text), kind);
  }
  void spawn_seal(quillmere::Bytes b, std::string pw, bool, qd::UiSender) override {
    c_.seals.emplace_back(std::move(b), std::move(pw));
  }
  void spawn_paper(qd::PaperJob job, qd::UiSender) override {
    // Only the bytes to print and the sealed flag are recorded, not the whole job.
    c_.papers.emplace_back(job.to_print, job.sealed);
  }
  void spawn_shrink(qd::photo::ShrinkJob job, qd::UiSender) override {
    c_.shrinks.push_back(std::move(job));
  }
  // Returning null makes the state run as if there were no camera and no code reader.
  std::unique_ptr<qd::camera::CameraFeed> start_camera() override { return nullptr; }
  std::unique_ptr<qd::decode::DecodeWorker> start_reader() override { return nullptr; }
  std::unique_ptr<qd::ReplyWatch> start_reply_watch() override {
    ++c_.watch_starts;
    // Set no_watch_camera to test a sender whose reply watch cannot start.
    if (no_watch_camera) return nullptr;
    return std::make_unique<ScriptedReplyWatch>(c_);
  }
  std::optional<qd::Ticket> parse_ticket(std::string_view) override { return std::nullopt; }
  // Sealed means non-empty with first byte 'S': {'S','1'} counts as sealed, {'P','K'} does not.
  bool is_sealed(quillmere::ByteView b) override { return !b.empty() && b[0] == 'S'; }
  void spawn_unseal(quillmere::Bytes b, std::string pw, qd::UiSender) override {
    c_.unseals.emplace_back(std::move(b), std::move(pw));
  }
  std::expected<qd::ReviewState, std::string> record_received(const quillmere::Bytes& b, qd::Method,
                                                              bool) override {
    // Empty bytes fail with this text; anything else yields a default ReviewState.
    if (b.empty()) return std::unexpected(std::string("invalid pack: empty"));
    return qd::ReviewState{};
  }
  std::unique_ptr<qd::Discovery> start_discovery(const qd::Settings&) override {
    // Each start gets a fresh FakeDiscovery over the same Calls and the peers given to the
    // constructor.
    ++c_.discovery_starts;
    return std::make_unique<FakeDiscovery>(c_, peers_);
  }
  // The counter rises after formatting and "{:04}" pads to four digits, so the first pin is "1234"
  // and the second "1235".
  std::string new_pin() override { return fmt::format("{:04}", 1234 + pins_++); }
  std::expected<qd::FastListen, std::string> listen_fast() override {
    if (listen_error) return std::unexpected(*listen_error);
    return qd::FastListen{{}, {quillmere::fast::IpAddr::v4(192, 168, 1, 5), 50123}};
  }
  void spawn_fast_send(quillmere::fast::TcpListener, std::string pin,
                       std::shared_ptr<const quillmere::Bytes> pack,
                       quillmere::fast::CancelFlag cancel, qd::UiSender) override {
    c_.fast_sends.push_back({std::move(pin), std::move(pack), std::move(cancel)});
  }
  void spawn_fast_send_streamed(quillmere::fast::TcpListener, std::string pin,
                                qd::SharedStreamed streamed, std::string title,
                                quillmere::fast::CancelFlag cancel, qd::UiSender) override {
    c_.streamed_sends.push_back(
        {std::move(pin), std::move(streamed), std::move(title), std::move(cancel)});
  }
  void spawn_fetch(qd::Peer peer, std::string pin, fs::path save_to, qd::UiSender) override {
    c_.fetches.emplace_back(std::move(peer), std::move(pin));
    c_.fetch_save_to.push_back(std::move(save_to));
  }
  void spawn_browser_send(quillmere::fast::TcpListener, qd::BrowserSendJob job,
                          qd::UiSender) override {
    c_.browser_sends.push_back(std::move(job));
  }
  std::expected<qd::BrowserLink, std::string> start_browser_receive(quillmere::fast::TcpListener,
                                                                    const fs::path& dest,
                                                                    const std::string&) override {
    c_.browser_receives.push_back(dest);
    // Every link shares Calls::browser_session, so status a test writes there reaches whichever
    // receive is running.
    return qd::BrowserLink{c_.browser_session, "http://192.168.1.5:50123/token#key", ""};
  }
  void spawn_browser_arrival(qd::BrowserArrival arrival, qd::UiSender) override {
    c_.browser_arrivals.push_back(std::move(arrival));
  }
  void record_streamed_send(qd::SharedStreamed, std::string fingerprint, std::string title,
                            qd::UiSender) override {
    c_.streamed_records.emplace_back(std::move(fingerprint), std::move(title));
  }
  std::vector<qd::RecentItem> load_recent() override { return {}; }
  void record_sent(const qd::Pack& pack, const std::string& title, qd::Method method,
                   bool sealed) override {
    c_.sent.emplace_back(method, sealed);
    // Filled in step with sent, so index i of both lists describes the same send.
    c_.sent_packs.emplace_back(pack.bytes, title);
  }
  void open_path(const fs::path& p) override { c_.opened.push_back(p); }
  void reveal(const fs::path& p) override { c_.revealed.push_back(p); }
  void open_web(const std::string& url) override { c_.web.push_back(url); }
  // An empty optional here acts as a cancelled folder choice, as no files does for pick_files and
  // no clipboard does for clipboard_text.
  std::optional<fs::path> pick_folder() override { return folder; }
  std::vector<fs::path> pick_files() override { return files; }
  std::optional<std::string> clipboard_text() override { return clipboard; }
  bool set_clipboard_text(const std::string& text) override {
    c_.copied.push_back(text);
    // Copying always reports success.
    return true;
  }

  // Public so a test can set picker, clipboard and listen answers before the action that asks for
  // them.
  std::optional<fs::path> folder;
  std::vector<fs::path> files;
  std::optional<std::string> clipboard;
  std::optional<std::string> listen_error;
  bool no_watch_camera = false;

 private:
  int pins_ = 0;
  Calls& c_;
  std::vector<qd::Peer> peers_;
};

inline qd::Peer peer_at(std::string name, const char* ip, std::uint16_t port) {
  // The parsed address is dereferenced without a check, so ip must be a valid address literal.
  return qd::Peer{std::move(name), {*quillmere::fast::IpAddr::parse(ip), port}};
}

inline qd::Settings settings() {
  qd::Settings s;
  // Only the device name is set; every other setting keeps its default.
  s.device_name = "Linux-Quillmere-ABC";
  return s;
}

}  // namespace qm_test
