// The peer list: how announcements and removals change it, and when peers expire.

#include <algorithm>
#include <new>

#include "fast/mdns.hpp"
#include "quillmere/text.hpp"

namespace quillmere::desktop::fast {
namespace {

// RFC 6763 keys compare without regard to case, and only a key's first occurrence counts.
const std::string* txt_value(const ResolvedService& service, std::string_view key) {
  for (const auto& [k, v] : service.txt) {
    if (iequals_ascii(k, key)) return &v;
  }
  // Null means the key is absent, which callers tell apart from a present key with an empty value.
  return nullptr;
}

}  // namespace

std::string full_service_name(std::string_view instance) {
  std::string out(instance);
  out += '.';
  out += kServiceType;
  out += '.';
  out += kServiceDomain;
  out += '.';
  return out;
}

void PeerList::ingest(const ResolvedService& service, Clock::time_point now) {
  try {
    std::string name;
    if (const auto* v = txt_value(service, "name")) {
      name = *v;
    } else {
      // Without a TXT name, the label before the first dot is used: "Desk._quillmere._tcp.local."
      // gives "Desk", and a name with no dot is kept whole because substr takes everything when
      // find returns npos.
      name = service.full_name.substr(0, service.full_name.find('.'));
    }
    const auto* m = txt_value(service, "mode");
    // Only a missing mode defaults to "recv"; a mode key present with an empty value stays empty.
    std::string mode = m ? *m : std::string("recv");

    // The lock covers only the list update; name and mode are built before it is taken.
    std::lock_guard lock(mutex_);
    for (const auto& ip : service.addresses) {
      // Addresses refused by is_allowed_bind_ip are skipped, so a service listing none that pass
      // adds nothing.
      if (!is_allowed_bind_ip(ip)) continue;
      SocketAddr addr{ip, service.port};
      // Peers are keyed by address and port: a repeat announcement from the same endpoint
      // refreshes name, mode and time in place and keeps its discovery position.
      auto it = std::find_if(peers_.begin(), peers_.end(),
                             [&](const SeenPeer& p) { return p.peer.address == addr; });
      if (it != peers_.end()) {
        it->peer.name = name;
        it->mode = mode;
        it->seen = now;
      } else {
        peers_.push_back(SeenPeer{Peer{name, addr}, mode, now});
      }
    }
  } catch (const std::bad_alloc&) {
    // The announcement is dropped; the next one tries again.
  }
}

void PeerList::remove(std::string_view full_name) {
  std::lock_guard lock(mutex_);
  std::erase_if(peers_, [&](const SeenPeer& p) {
    // Matching is by substring, so removing "MyDesk._quillmere._tcp.local." also drops a peer
    // named "Desk".
    return p.peer.name.empty() || full_name.find(p.peer.name) != std::string_view::npos;
  });
}

std::vector<SeenPeer> PeerList::peers(Clock::time_point now) {
  try {
    std::lock_guard lock(mutex_);
    std::erase_if(peers_, [&](const SeenPeer& p) {
      // duration_cast truncates, so a peer last seen 29.9 s ago stays and one seen exactly 30 s
      // ago is dropped.
      return std::chrono::duration_cast<std::chrono::seconds>(now - p.seen) >= kPeerExpiry;
    });
    // A copy is returned, so the caller reads it after the lock is released.
    return peers_;
  } catch (const std::bad_alloc&) {
    // Expired peers stay removed even when the copy fails, and the caller then gets an empty list.
    return {};
  }
}

}  // namespace quillmere::desktop::fast
