// IPv6 link-local addresses: the zone that names an interface, the interfaces that have such an
// address, and reaching a peer's link-local address through whichever of them leads there.

#include "link_local.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

namespace quillmere::fast {

namespace {

// Every IPv6 address of this computer's interfaces with its interface index.
template <typename Each>
void each_v6_address(Each&& each) {
  // If the interface list cannot be read, no address is reported and callers see none.
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET6 || !it->ifa_name) continue;
    const auto* s6 = reinterpret_cast<const sockaddr_in6*>(it->ifa_addr);
    IpAddr ip;
    ip.v6 = true;
    std::memcpy(ip.bytes.data(), &s6->sin6_addr, 16);
    // if_nametoindex gives 0 when the name does not resolve; the callers skip index 0.
    each(ip, ::if_nametoindex(it->ifa_name));
  }
  ::freeifaddrs(list);
}

// A connection under way through one interface.
struct Attempt {
  int fd = -1;
  // Closes the attempt's socket unless its descriptor was taken out for the connection kept.
  ~Attempt() {
    if (fd >= 0) ::close(fd);
  }
};

// Which failure says most about why the peer could not be reached: a refusal means the peer was
// found; a time-out that nothing answered; anything else that the way was wrong.
int telling(int a, int b) {
  // Keeps whichever error ranks higher, the earlier on a tie: telling(ETIMEDOUT, ECONNREFUSED)
  // gives ECONNREFUSED.
  auto rank = [](int e) { return e == ECONNREFUSED ? 2 : e == ETIMEDOUT ? 1 : 0; };
  return rank(b) > rank(a) ? b : a;
}

}  // namespace

// Splits at the first '%': "fe80::1%eth0" gives "fe80::1" and "eth0"; text without '%' gives
// itself and an empty zone.
std::pair<std::string_view, std::string_view> split_zone(std::string_view text) {
  const auto at = text.find('%');
  if (at == std::string_view::npos) return {text, {}};
  return {text.substr(0, at), text.substr(at + 1)};
}

std::optional<std::uint32_t> zone_index(std::string_view zone) {
  // An all-digit zone must be the index of an existing interface, e.g. "2" only if interface 2
  // exists; any other zone is looked up as an interface name.
  if (zone.empty() || zone.size() >= IF_NAMESIZE) return std::nullopt;
  std::uint32_t number = 0;
  const auto [end, ec] = std::from_chars(zone.data(), zone.data() + zone.size(), number);
  if (ec == std::errc() && end == zone.data() + zone.size()) {
    char name[IF_NAMESIZE] = {};
    if (number != 0 && ::if_indextoname(number, name)) return number;
    return std::nullopt;
  }
  const unsigned index = ::if_nametoindex(std::string(zone).c_str());
  if (index == 0) return std::nullopt;
  return index;
}

std::vector<std::uint32_t> link_local_interfaces() {
  std::vector<std::uint32_t> found;
  each_v6_address([&](const IpAddr& ip, std::uint32_t index) {
    // Each interface is listed once even when it has several link-local addresses.
    if (index != 0 && ip.is_link_local_v6() && std::ranges::find(found, index) == found.end())
      found.push_back(index);
  });
  return found;
}

SocketAddr with_local_scope(const SocketAddr& addr) {
  // Only an unscoped link-local address changes: it takes the index of the first interface owning
  // that very address, or stays unscoped if none does.
  if (!addr.ip.is_link_local_v6() || addr.ip.scope_id != 0) return addr;
  SocketAddr scoped = addr;
  each_v6_address([&](const IpAddr& ip, std::uint32_t index) {
    if (scoped.ip.scope_id == 0 && ip.bytes == addr.ip.bytes) scoped.ip.scope_id = index;
  });
  return scoped;
}

Result<TcpStream> connect_link_local(const SocketAddr& to, std::chrono::milliseconds timeout) {
  const std::vector<std::uint32_t> interfaces = link_local_interfaces();
  if (interfaces.empty())
    return fail(
        err::Fast{"no network interface of this computer has an IPv6 link-local address "
                  "to reach " +
                  to.ip.to_string() + " with"});
  // Each socket is owned by an Attempt, so any return below closes every attempt not kept.
  std::vector<Attempt> attempts(interfaces.size());
  std::vector<pollfd> waiting;
  // EHOSTUNREACH stands until a failure that ranks higher replaces it.
  int failure = EHOSTUNREACH;
  for (std::size_t i = 0; i < interfaces.size(); ++i) {
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(to.port);
    std::memcpy(&sa.sin6_addr, to.ip.bytes.data(), 16);
    sa.sin6_scope_id = interfaces[i];
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return fail(io_error_errno(errno));
    attempts[i].fd = fd;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
      // A connection made at once replaces the waiting list with itself alone, already marked
      // ready, so the loop checks it without polling.
      waiting.assign(1, pollfd{fd, POLLOUT, POLLOUT});  // made at once
      break;
    }
    if (errno == EINPROGRESS)
      waiting.push_back(pollfd{fd, POLLOUT, 0});
    else
      failure = telling(failure, errno);
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!waiting.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Polls only while the first entry has no result; after each pass the entries left all have
    // revents 0, since ready ones were returned or erased.
    if (waiting.front().revents == 0) {
      if (left.count() <= 0) return fail(io_error_errno(telling(failure, ETIMEDOUT)));
      const int rc = ::poll(waiting.data(), waiting.size(), static_cast<int>(left.count()));
      if (rc < 0 && errno != EINTR) return fail(io_error_errno(errno));
      // An interrupted or empty poll goes round again, where the deadline is checked.
      if (rc <= 0) continue;
    }
    for (auto it = waiting.begin(); it != waiting.end();) {
      if (it->revents == 0) {
        ++it;
        continue;
      }
      int error = 0;
      socklen_t len = sizeof error;
      if (::getsockopt(it->fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
      if (error == 0) {
        // The first interface that leads there; the other attempts are closed with their owners.
        auto owner =
            std::ranges::find_if(attempts, [&](const Attempt& a) { return a.fd == it->fd; });
        // Taking the descriptor out of its Attempt keeps it open when the attempts are destroyed
        // on return.
        TcpStream stream(std::exchange(owner->fd, -1));
        if (auto st = stream.set_blocking(true); !st) return fail(st.error());
        return stream;
      }
      failure = telling(failure, error);
      it = waiting.erase(it);
    }
  }
  // Reached when every attempt failed before the deadline; the most telling error is returned.
  return fail(io_error_errno(failure));
}

}  // namespace quillmere::fast
