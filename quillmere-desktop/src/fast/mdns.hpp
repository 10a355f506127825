#pragma once
// Discovery of nearby Quillmere instances over mDNS / DNS-SD, and the advertisement of our own
// offer. The peer list logic (`PeerList`) is kept apart from the responder so that it can be
// driven with made-up announcements and a made-up clock.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "quillmere/fast/net.hpp"
#include "quillmere/fast/ticket.hpp"

namespace quillmere::desktop::fast {

// Core names stay reachable as `fast::...` from the desktop code, where this namespace would
// otherwise hide the core's namespace of the same name.
using namespace ::quillmere::fast;

// "_quillmere._tcp" in the ".local." domain.
inline constexpr std::string_view kServiceType = "_quillmere._tcp";
inline constexpr std::string_view kServiceDomain = "local";
// A peer not announced for this long is dropped.
inline constexpr std::chrono::seconds kPeerExpiry{30};

using Clock = std::chrono::steady_clock;

// One discovered endpoint: the sender, the mode it announced and when it was last announced.
struct SeenPeer {
  Peer peer;
  std::string mode;
  Clock::time_point seen{};

  bool operator==(const SeenPeer&) const = default;
};

// One resolved service as the responder reports it.
struct ResolvedService {
  std::string full_name;  // "Desk._quillmere._tcp.local."
  std::uint16_t port = 0;
  std::vector<IpAddr> addresses;
  // TXT properties in announcement order; a key without "=" has an empty value.
  std::vector<std::pair<std::string, std::string>> txt;
};

// "{instance}._quillmere._tcp.local.".
std::string full_service_name(std::string_view instance);

// The peer list shared by the discovery thread and the interface, under one lock.
class PeerList {
 public:
  // Adds or refreshes one peer per local address of the service.
  void ingest(const ResolvedService& service, Clock::time_point now);
  // Drops every peer whose name is empty or occurs inside the removed service's full name.
  void remove(std::string_view full_name);
  // Drops peers not seen for 30 whole seconds, then returns a copy in discovery order.
  std::vector<SeenPeer> peers(Clock::time_point now);

 private:
  std::mutex mutex_;
  std::vector<SeenPeer> peers_;
};

// Browses for nearby instances on a thread named "quillmere-mdns" and advertises our offer
// through the system's avahi-daemon. Destroying it withdraws the advertisement and stops.
class FastDiscovery {
 public:
  // Fails with an "mdns: " error when the daemon cannot be reached or browsing cannot start.
  static std::expected<std::unique_ptr<FastDiscovery>, AppError> start(
      std::function<Clock::time_point()> clock = &Clock::now);

  FastDiscovery(const FastDiscovery&) = delete;
  FastDiscovery& operator=(const FastDiscovery&) = delete;
  ~FastDiscovery();

  // Replaces any earlier advertisement with "{name}._quillmere._tcp.local." on host
  // "{name}.local." at `address`, TXT name and mode. A non-local address is refused.
  std::expected<void, AppError> advertise(std::string_view name, const SocketAddr& address,
                                          std::string_view mode);
  // Withdraws the current advertisement; nothing happens when there is none.
  void stop_advertise();
  // The peers seen in the last 30 seconds, in order of discovery.
  std::vector<SeenPeer> peers();
  // The full name currently advertised.
  std::optional<std::string> advertised() const;

  struct Impl;

 private:
  explicit FastDiscovery(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillmere::desktop::fast
