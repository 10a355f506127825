/*
 * Loopback helpers for network tests, plus a proxy that forwards connections and cuts them. The
 * proxy binds its own listener in the constructor and starts a thread that accepts one client at a
 * time, connects it to the target and pumps bytes both ways until that connection's cut is reached
 * or either side closes. stop_, connections_ and downloaded_ are atomics shared between that
 * thread and the test; the destructor sets stop_ and joins the thread.
 */
#include "fast_support.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace quillmere::fast::testing {

std::pair<TcpListener, SocketAddr> loopback_listener() {
  auto l = bind_tcp_listener(SocketAddr{IpAddr::loopback_v4(), 0});
  if (!l) throw std::runtime_error(l.error().display());
  auto addr = l->local_addr();
  if (!addr) throw std::runtime_error(addr.error().display());
  return {std::move(*l), *addr};
}

StreamPair loopback_pair() {
  auto [listener, addr] = loopback_listener();
  auto a = TcpStream::connect(addr, std::chrono::seconds(2));
  if (!a) throw std::runtime_error(a.error().display());
  // The flag is never set, so accept waits for the connection just made.
  CancelFlag never = std::make_shared<std::atomic<bool>>(false);
  auto b = accept_until_cancel(listener, never);
  if (!b) throw std::runtime_error(b.error().display());
  return {std::move(*a), std::move(b->stream)};
}

CuttingProxy::CuttingProxy(SocketAddr target, std::vector<std::uint64_t> cuts)
    : target_(target), cuts_(std::move(cuts)) {
  auto [l, addr] = loopback_listener();
  listener_ = std::move(l);
  addr_ = addr;
  thread_ = std::thread([this] { run(); });
}

CuttingProxy::~CuttingProxy() {
  stop_ = true;
  thread_.join();
}

void CuttingProxy::run() {
  // One connection at a time: the fetcher only ever has one open.
  while (!stop_) {
    auto got = try_accept_nonblocking(listener_);
    // With no client pending, it sleeps 5 ms and checks again, so stop_ is seen promptly.
    if (!got || !*got) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    TcpStream client = std::move((*got)->stream);
    auto server = TcpStream::connect(target_, std::chrono::seconds(2));
    if (!server) continue;
    const int i = connections_++;
    // Connection i gets cuts_[i]; past the end of the list, UINT64_MAX means the connection is
    // never cut.
    const std::uint64_t cut = i < static_cast<int>(cuts_.size()) ? cuts_[i] : UINT64_MAX;
    pump(client.fd(), server->fd(), cut);
  }
}

void CuttingProxy::pump(int client, int server, std::uint64_t cut) {
  std::vector<std::uint8_t> buf(1 << 16);
  std::uint64_t down = 0;
  pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
  while (!stop_) {
    int rc = ::poll(fds, 2, 50);
    if (rc < 0) return;
    for (int k = 0; k < 2; ++k) {
      if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const int from = fds[k].fd, to = fds[1 - k].fd;
      std::size_t want = buf.size();
      // Caps each read so exactly cut bytes pass: with a cut of 100000, the first read takes at
      // most 65536 and later reads at most what is left.
      if (from == server && cut != UINT64_MAX) want = std::min<std::uint64_t>(want, cut - down);
      ssize_t n = ::recv(from, buf.data(), want, 0);
      if (n <= 0) return;
      std::size_t sent = 0;
      while (sent < static_cast<std::size_t>(n)) {
        // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of SIGPIPE.
        ssize_t w = ::send(to, buf.data() + sent, n - sent, MSG_NOSIGNAL);
        if (w <= 0) return;
        sent += static_cast<std::size_t>(w);
      }
      if (from == server) {
        down += static_cast<std::uint64_t>(n);
        downloaded_ += static_cast<std::uint64_t>(n);
        if (down >= cut) return;  // streams close when the caller's owners go out of scope
      }
    }
  }
}

}  // namespace quillmere::fast::testing
