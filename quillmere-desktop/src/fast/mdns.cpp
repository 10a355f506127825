// Discovery through avahi-daemon: an Avahi threaded poll runs the browser and the resolvers on
// one thread ("quillmere-mdns"); the interface thread takes the poll's lock to publish.

#include "fast/mdns.hpp"

#include <arpa/inet.h>
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace quillmere::desktop::fast {
namespace {

// A service still in the daemon's cache is resolved again this often, so that it stays fresh
// in the peer list; the list itself forgets it 30 seconds after the last answer.
constexpr unsigned kRefreshMs = 10'000;

// State changes of the client and of entry groups are ignored; failures are seen only through the
// return values of the calls that create or use them.
void on_client(AvahiClient*, AvahiClientState, void*) {}
void on_group(AvahiEntryGroup*, AvahiEntryGroupState, void*) {}

AppError mdns_error(std::string text) {
  return {AppError::Kind::Mdns, std::move(text)};
}

// The client's last error as text, or a generic failure message when there is no client.
std::string avahi_cause(AvahiClient* client) {
  return avahi_strerror(client ? avahi_client_errno(client) : AVAHI_ERR_FAILURE);
}

IpAddr from_avahi(const AvahiAddress& a, AvahiIfIndex iface) {
  IpAddr ip;
  if (a.proto == AVAHI_PROTO_INET6) {
    ip.v6 = true;
    std::memcpy(ip.bytes.data(), a.data.ipv6.address, 16);
    // A link-local address means nothing without the interface it was seen on.
    if (ip.bytes[0] == 0xfe && (ip.bytes[1] & 0xc0) == 0x80 && iface > 0) {
      ip.scope_id = static_cast<std::uint32_t>(iface);
    }
  } else {
    // The IPv4 address is copied as Avahi stores it, in network byte order.
    std::memcpy(ip.bytes.data(), &a.data.ipv4.address, 4);
  }
  return ip;
}

AvahiAddress to_avahi(const IpAddr& ip) {
  AvahiAddress a{};
  if (ip.v6) {
    a.proto = AVAHI_PROTO_INET6;
    std::memcpy(a.data.ipv6.address, ip.bytes.data(), 16);
  } else {
    a.proto = AVAHI_PROTO_INET;
    std::memcpy(&a.data.ipv4.address, ip.bytes.data(), 4);
  }
  return a;
}

// The interface that holds this address, so that it is announced only where it is reachable.
AvahiIfIndex interface_of(const IpAddr& ip) {
  // Stays AVAHI_IF_UNSPEC when getifaddrs fails or no interface holds the address, so the records
  // are published on every interface; the loop stops at the first match.
  AvahiIfIndex found = AVAHI_IF_UNSPEC;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return found;
  for (ifaddrs* it = list; it && found == AVAHI_IF_UNSPEC; it = it->ifa_next) {
    if (!it->ifa_addr || !it->ifa_name) continue;
    bool same = false;
    if (!ip.v6 && it->ifa_addr->sa_family == AF_INET) {
      same = std::memcmp(&reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr, ip.bytes.data(),
                         4) == 0;
    } else if (ip.v6 && it->ifa_addr->sa_family == AF_INET6) {
      const auto* s6 = reinterpret_cast<sockaddr_in6*>(it->ifa_addr);
      // A zero scope id matches the address on any interface, while a nonzero one must equal that
      // interface's scope.
      same = std::memcmp(&s6->sin6_addr, ip.bytes.data(), 16) == 0 &&
             (ip.scope_id == 0 || ip.scope_id == s6->sin6_scope_id);
    }
    if (same) {
      if (unsigned idx = ::if_nametoindex(it->ifa_name); idx != 0) {
        found = static_cast<AvahiIfIndex>(idx);
      }
    }
  }
  ::freeifaddrs(list);
  return found;
}

}  // namespace

// State shared by the poll thread's callbacks and the interface thread's calls. The callbacks hold
// a raw pointer to it, which stays valid because the Impl stays at the same heap address when
// FastDiscovery takes ownership.
struct FastDiscovery::Impl {
  struct Browsed {
    AvahiIfIndex iface;
    AvahiProtocol proto;
    std::string name;
    std::string type;
    std::string domain;
    bool operator==(const Browsed&) const = default;
  };

  std::function<Clock::time_point()> clock;
  PeerList list;

  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;
  AvahiServiceBrowser* browser = nullptr;
  AvahiTimeout* timer = nullptr;
  // Set only after the poll thread has started, so a failed start never stops a thread that does
  // not exist.
  bool running = false;

  // Poll thread only (or before the thread starts, and after it stopped).
  std::vector<Browsed> browsed;
  bool named = false;

  // Interface thread only; the Avahi calls on it take the poll lock.
  AvahiEntryGroup* group = nullptr;
  std::optional<std::string> advertised;

  // The thread is stopped first, so no callback runs while the timer, client and poll are freed,
  // in that order.
  ~Impl() {
    if (running) avahi_threaded_poll_stop(poll);
    // The thread has stopped: nothing else touches the client now. Freeing it frees its
    // browser, resolvers and entry groups, which withdraws anything still published.
    if (timer) avahi_threaded_poll_get(poll)->timeout_free(timer);
    if (client) avahi_client_free(client);
    if (poll) avahi_threaded_poll_free(poll);
  }

  void resolve(const Browsed& s) {
    // One resolver per address family: a host may answer with IPv4, IPv6 or both. Resolvers
    // that find nothing simply fail and free themselves.
    for (AvahiProtocol family : {AVAHI_PROTO_INET, AVAHI_PROTO_INET6}) {
      avahi_service_resolver_new(client, s.iface, s.proto, s.name.c_str(), s.type.c_str(),
                                 s.domain.c_str(), family, static_cast<AvahiLookupFlags>(0),
                                 &Impl::on_resolve, this);
    }
  }

  // Fires first as soon as the thread runs, because start arms it with no delay, then every
  // kRefreshMs. Each firing starts fresh resolvers for every browsed service, and an allocation
  // failure is swallowed so the timer is still re-armed.
  static void on_timer(AvahiTimeout* t, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    if (!self->named) {
      // The threaded poll starts its own thread; name it from inside.
      pthread_setname_np(pthread_self(), "quillmere-mdns");
      self->named = true;
    }
    try {
      for (const auto& s : self->browsed) self->resolve(s);
    } catch (const std::bad_alloc&) {
    }
    timeval next{};
    avahi_elapse_time(&next, kRefreshMs, 0);
    avahi_threaded_poll_get(self->poll)->timeout_update(t, &next);
  }

  static void on_browse(AvahiServiceBrowser*, AvahiIfIndex iface, AvahiProtocol proto,
                        AvahiBrowserEvent event, const char* name, const char* type,
                        const char* domain, AvahiLookupResultFlags, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    if (!name || !type || !domain) return;
    try {
      Browsed s{iface, proto, name, type, domain};
      if (event == AVAHI_BROWSER_NEW) {
        // The browsed list keeps each interface, protocol, name, type and domain tuple only once,
        // but every NEW event still starts a resolution.
        if (std::find(self->browsed.begin(), self->browsed.end(), s) == self->browsed.end()) {
          self->browsed.push_back(s);
        }
        self->resolve(s);
      } else if (event == AVAHI_BROWSER_REMOVE) {
        // The peer list is keyed by full name alone, so this drops the peer even while the same
        // service is still browsed on another interface or protocol; the next refresh resolves
        // that entry and adds it back.
        std::erase(self->browsed, s);
        self->list.remove(fmt_full_name(name, type, domain));
      }
    } catch (const std::bad_alloc&) {
    }
  }

  // Joins the parts with dots and ends with one: name Desk, type _t._tcp and domain local give
  // Desk._t._tcp.local., and a domain already ending in a dot gets no second one.
  static std::string fmt_full_name(std::string_view name, std::string_view type,
                                   std::string_view domain) {
    std::string out(name);
    out += '.';
    out += type;
    out += '.';
    out += domain;
    if (out.empty() || out.back() != '.') out += '.';
    return out;
  }

  // Each resolution adds a single address, so a host that answers on both families reaches the
  // peer list through two separate ingests.
  static void on_resolve(AvahiServiceResolver* r, AvahiIfIndex iface, AvahiProtocol,
                         AvahiResolverEvent event, const char* name, const char* type,
                         const char* domain, const char*, const AvahiAddress* address,
                         std::uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags,
                         void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    if (event == AVAHI_RESOLVER_FOUND && name && type && domain && address) {
      try {
        ResolvedService service;
        service.full_name = fmt_full_name(name, type, domain);
        service.port = port;
        service.addresses.push_back(from_avahi(*address, iface));
        for (AvahiStringList* it = txt; it; it = avahi_string_list_get_next(it)) {
          char* key = nullptr;
          char* value = nullptr;
          // Entries that cannot be split into a pair are skipped; a key with no value gets an
          // empty string, and both allocated strings are freed.
          if (avahi_string_list_get_pair(it, &key, &value, nullptr) != 0) continue;
          service.txt.emplace_back(key, value ? value : "");
          avahi_free(key);
          avahi_free(value);
        }
        self->list.ingest(service, self->clock());
      } catch (const std::bad_alloc&) {
      }
    }
    // Each resolver is freed on its first event, whether found or failed, so it lives for one
    // answer; the refresh timer creates new ones.
    avahi_service_resolver_free(r);
  }
};

FastDiscovery::FastDiscovery(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Withdraws any advertisement under the poll lock before the Impl and its thread are torn down.
FastDiscovery::~FastDiscovery() {
  stop_advertise();
}

// Builds the poll, client, browser and timer in that order and starts the thread last. On any
// failure the early return destroys the Impl, which frees whatever exists and, with running still
// false, stops no thread.
std::expected<std::unique_ptr<FastDiscovery>, AppError> FastDiscovery::start(
    std::function<Clock::time_point()> clock) {
  try {
    auto impl = std::make_unique<Impl>();
    impl->clock = std::move(clock);
    impl->poll = avahi_threaded_poll_new();
    if (!impl->poll) return std::unexpected(mdns_error("could not create the event loop"));
    const AvahiPoll* api = avahi_threaded_poll_get(impl->poll);

    int err = 0;
    impl->client =
        avahi_client_new(api, static_cast<AvahiClientFlags>(0), &on_client, nullptr, &err);
    if (!impl->client) return std::unexpected(mdns_error(avahi_strerror(err)));

    impl->browser = avahi_service_browser_new(
        impl->client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, std::string(kServiceType).c_str(),
        std::string(kServiceDomain).c_str(), static_cast<AvahiLookupFlags>(0), &Impl::on_browse,
        impl.get());
    if (!impl->browser) return std::unexpected(mdns_error(avahi_cause(impl->client)));

    timeval now{};
    avahi_elapse_time(&now, 0, 0);
    impl->timer = api->timeout_new(api, &now, &Impl::on_timer, impl.get());
    if (!impl->timer) return std::unexpected(mdns_error("could not create the refresh timer"));

    if (avahi_threaded_poll_start(impl->poll) < 0) {
      return std::unexpected(mdns_error("could not start the discovery thread"));
    }
    impl->running = true;
    return std::unique_ptr<FastDiscovery>(new FastDiscovery(std::move(impl)));
  } catch (const std::bad_alloc&) {
    return std::unexpected(mdns_error("out of memory"));
  }
}

std::expected<void, AppError> FastDiscovery::advertise(std::string_view name,
                                                       const SocketAddr& address,
                                                       std::string_view mode) {
  // Checked before anything else, so a refused address leaves the current advertisement in place.
  if (!is_allowed_bind_ip(address.ip)) {
    return std::unexpected(mdns_error("refusing to advertise public IP"));
  }
  // Only one advertisement exists at a time: the previous group is withdrawn before the new one is
  // built.
  stop_advertise();

  const std::string instance(name);
  // For an instance named Linux-Quillmere-7QK, the host record is Linux-Quillmere-7QK.local and
  // the TXT records are name=Linux-Quillmere-7QK and mode= followed by the mode.
  const std::string host = instance + ".local";
  const std::string txt_name = "name=" + instance;
  const std::string txt_mode = "mode=" + std::string(mode);
  const std::string type(kServiceType);
  const AvahiAddress addr = to_avahi(address.ip);
  const AvahiIfIndex iface = interface_of(address.ip);

  // The poll thread drives the client, so every call on it from here runs under the poll lock,
  // which is released only after the group is stored or freed.
  avahi_threaded_poll_lock(impl_->poll);
  AvahiEntryGroup* group = avahi_entry_group_new(impl_->client, &on_group, nullptr);
  int rc = group ? 0 : -1;
  // The daemon already owns the reverse entry of its own addresses; a second one would clash.
  if (rc == 0) {
    rc = avahi_entry_group_add_address(group, iface, AVAHI_PROTO_UNSPEC, AVAHI_PUBLISH_NO_REVERSE,
                                       host.c_str(), &addr);
  }
  if (rc == 0) {
    rc = avahi_entry_group_add_service(group, iface, AVAHI_PROTO_UNSPEC, AVAHI_PUBLISH_NO_COOKIE,
                                       instance.c_str(), type.c_str(), nullptr, host.c_str(),
                                       address.port, txt_name.c_str(), txt_mode.c_str(), nullptr);
  }
  if (rc == 0) rc = avahi_entry_group_commit(group);
  std::string cause;
  if (rc != 0) {
    // With no group, creation failed and the client holds the cause; otherwise rc is the Avahi
    // error code. A partly built group is freed so that nothing stays half-published.
    cause = group ? avahi_strerror(rc) : avahi_cause(impl_->client);
    if (group) avahi_entry_group_free(group);
  } else {
    impl_->group = group;
  }
  avahi_threaded_poll_unlock(impl_->poll);

  // The error is returned only after unlocking, and advertised is set only on success.
  if (rc != 0) return std::unexpected(mdns_error(cause));
  impl_->advertised = full_service_name(instance);
  return {};
}

void FastDiscovery::stop_advertise() {
  // Returns at once when nothing is published, so it can be called again after a withdrawal, as
  // the destructor does.
  if (!impl_->group) return;
  avahi_threaded_poll_lock(impl_->poll);
  avahi_entry_group_free(impl_->group);
  avahi_threaded_poll_unlock(impl_->poll);
  impl_->group = nullptr;
  impl_->advertised.reset();
}

// Evaluated against the supplied clock, which decides which entries have aged out.
std::vector<SeenPeer> FastDiscovery::peers() {
  return impl_->list.peers(impl_->clock());
}

std::optional<std::string> FastDiscovery::advertised() const {
  return impl_->advertised;
}

}  // namespace quillmere::desktop::fast
