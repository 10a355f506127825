// Wi-Fi: discovery, the PIN, the listener, and the send and fetch workers.

#include <thread>

#include "app/desktop_backend.hpp"
#include "fast/mdns.hpp"
#include "quillmere/fast/ticket.hpp"
#include "quillmere/fast/transfer.hpp"

namespace quillmere::desktop {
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
  tx->try_send(msg::FastDone{e.is<err::Cancelled>() ? std::string("Cancelled.") : e.display()});
}

void run_fetch(const Peer& peer, const std::string& pin, const UiSender& tx) {
  auto got = fast::fetch_pack(peer.address, pin, [&](std::uint64_t done, std::uint64_t total) {
    tx->try_send(msg::Progress{done, total});
  });
  if (!got) {
    tx->try_send(msg::Fetched{std::unexpected(got.error().display())});
    return;
  }
  tx->try_send(msg::Fetched{std::move(*got)});
}

void DesktopBackend::spawn_fast_send(fast::TcpListener listener, std::string pin,
                                     std::shared_ptr<const Bytes> pack, fast::CancelFlag cancel,
                                     UiSender tx) {
  std::thread([listener = std::move(listener), pin = std::move(pin), pack = std::move(pack),
               cancel = std::move(cancel), tx = std::move(tx)]() mutable {
    run_fast_send(std::move(listener), pin, *pack, cancel, tx);
  }).detach();
}

void DesktopBackend::spawn_fetch(Peer peer, std::string pin, UiSender tx) {
  std::thread([peer = std::move(peer), pin = std::move(pin), tx = std::move(tx)] {
    run_fetch(peer, pin, tx);
  }).detach();
}

}  // namespace quillmere::desktop
