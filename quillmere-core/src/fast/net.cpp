/*
 * Wraps POSIX sockets for fast transfers: converts between SocketAddr and sockaddr, parses and
 * prints addresses with IPv6 zones, limits bound and peer addresses to private, loopback and
 * link-local ranges, and gives TcpStream and TcpListener, each owning one descriptor. Connecting
 * is done non-blocking against a deadline, unscoped link-local targets going through
 * connect_link_local, and the stream is then switched back to blocking. configure_stream adds send
 * and receive time-outs, so a stalled read or write surfaces through os_error as ETIMEDOUT.
 * Accepting polls a non-blocking listener between sleeps until a cancel flag is set.
 */
#include "quillmere/fast/net.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <thread>

#include "link_local.hpp"

namespace quillmere::fast {

namespace {

Error os_error(int errnum) {
  // A socket time-out surfaces as EAGAIN; name it for what it is.
  if (errnum == EAGAIN || errnum == EWOULDBLOCK) errnum = ETIMEDOUT;
  return io_error_errno(errnum);
}

// Zeroes the storage, fills the family matching the address and returns the length bind and
// connect need: an IPv4 address uses the first 4 bytes, an IPv6 one all 16 plus its scope.
socklen_t to_sockaddr(const SocketAddr& a, sockaddr_storage& ss) {
  std::memset(&ss, 0, sizeof ss);
  if (!a.ip.v6) {
    auto* s = reinterpret_cast<sockaddr_in*>(&ss);
    s->sin_family = AF_INET;
    s->sin_port = htons(a.port);
    std::memcpy(&s->sin_addr, a.ip.bytes.data(), 4);
    return sizeof(sockaddr_in);
  }
  auto* s = reinterpret_cast<sockaddr_in6*>(&ss);
  s->sin6_family = AF_INET6;
  s->sin6_port = htons(a.port);
  std::memcpy(&s->sin6_addr, a.ip.bytes.data(), 16);
  s->sin6_scope_id = a.ip.scope_id;
  return sizeof(sockaddr_in6);
}

// Families other than IPv4 and IPv6 give no address; callers report EAFNOSUPPORT.
std::optional<SocketAddr> from_sockaddr(const sockaddr* sa) {
  SocketAddr out;
  if (sa->sa_family == AF_INET) {
    const auto* s = reinterpret_cast<const sockaddr_in*>(sa);
    std::memcpy(out.ip.bytes.data(), &s->sin_addr, 4);
    out.port = ntohs(s->sin_port);
    return out;
  }
  if (sa->sa_family == AF_INET6) {
    const auto* s = reinterpret_cast<const sockaddr_in6*>(sa);
    out.ip.v6 = true;
    std::memcpy(out.ip.bytes.data(), &s->sin6_addr, 16);
    out.ip.scope_id = s->sin6_scope_id;
    out.port = ntohs(s->sin6_port);
    return out;
  }
  return std::nullopt;
}

Result<SocketAddr> sock_name(int fd, bool peer) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len)
                : ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  if (rc != 0) return fail(os_error(errno));
  auto a = from_sockaddr(reinterpret_cast<sockaddr*>(&ss));
  if (!a) return fail(io_error_errno(EAFNOSUPPORT));
  return *a;
}

// Calls F_SETFL only when the flag actually changes.
Status set_fd_blocking(int fd, bool blocking) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return fail(os_error(errno));
  int want = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  if (want != flags && ::fcntl(fd, F_SETFL, want) != 0) return fail(os_error(errno));
  return {};
}

bool is_allowed_v4(const std::uint8_t* b) {
  if (b[0] == 10) return true;                          // 10/8
  // The upper four bits of the second byte decide: 172.31 gives 31 & 0xF0 = 16 and is allowed,
  // 172.32 gives 32 and is not.
  if (b[0] == 172 && (b[1] & 0xF0) == 16) return true;  // 172.16/12
  if (b[0] == 192 && b[1] == 168) return true;          // 192.168/16
  if (b[0] == 127) return true;                         // loopback
  if (b[0] == 169 && b[1] == 254) return true;          // link-local
  return false;
}

}  // namespace

IpAddr IpAddr::v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  IpAddr ip;
  ip.bytes[0] = a;
  ip.bytes[1] = b;
  ip.bytes[2] = c;
  ip.bytes[3] = d;
  return ip;
}

std::optional<IpAddr> IpAddr::parse(std::string_view text) {
  // inet_pton stops at a NUL, which would let trailing bytes through unseen.
  if (text.size() > 64 || text.find('\0') != std::string_view::npos) return std::nullopt;
  const auto [bare, zone] = split_zone(text);
  // A zone was present exactly when split_zone shortened the text.
  const bool zoned = bare.size() != text.size();
  std::string s(bare);
  IpAddr ip;
  // An IPv4 address never takes a zone, so zoned text skips straight to the IPv6 parse.
  if (!zoned && ::inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) return ip;
  if (::inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) != 1) return std::nullopt;
  ip.v6 = true;
  if (!zoned) return ip;
  // Only a link-local address has an interface to name, and only one of this computer's.
  const auto index = ip.is_link_local_v6() ? zone_index(zone) : std::nullopt;
  if (!index) return std::nullopt;
  ip.scope_id = *index;
  return ip;
}

// Prints the address without its zone; to_scoped_string adds it.
std::string IpAddr::to_string() const {
  char buf[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buf, sizeof buf);
  return buf;
}

std::string IpAddr::to_scoped_string() const {
  if (!v6 || scope_id == 0) return to_string();
  char name[IF_NAMESIZE] = {};
  // Falls back to the bare index when the interface no longer has a name.
  if (::if_indextoname(scope_id, name)) return to_string() + "%" + name;
  return to_string() + "%" + std::to_string(scope_id);
}

bool IpAddr::is_link_local_v6() const {
  // fe80::/10: the first byte is 0xFE and the top two bits of the second are 10, so fe80 through
  // febf qualify.
  return v6 && bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80;
}

std::optional<SocketAddr> SocketAddr::parse(std::string_view text) {
  std::string_view host, port;
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    // Bracketed form requires a colon right after ']', e.g. "[fe80::1%eth0]:9000"; "[::1]" alone
    // has no port and fails.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    // Without brackets the port follows the last colon, so a host that still holds a colon would
    // be an ambiguous bare IPv6 address.
    if (host.find(':') != std::string_view::npos) return std::nullopt;  // bare IPv6 needs brackets
  }
  auto ip = IpAddr::parse(host);
  if (!ip || port.empty()) return std::nullopt;
  std::uint16_t p = 0;
  // from_chars rejects values above 65535 and the check below rejects trailing characters, e.g.
  // "9000x".
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
  if (ec != std::errc() || end != port.data() + port.size()) return std::nullopt;
  return SocketAddr{*ip, p};
}

std::optional<SocketAddr> SocketAddr::parse_port_optional(std::string_view text) {
  if (auto full = parse(text)) return full;
  std::string_view host = text;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (auto ip = IpAddr::parse(host)) return SocketAddr{*ip, 0};
  return std::nullopt;
}

std::string SocketAddr::to_string() const {
  if (ip.v6) return "[" + ip.to_scoped_string() + "]:" + std::to_string(port);
  return ip.to_string() + ":" + std::to_string(port);
}

bool is_allowed_bind_ip(const IpAddr& ip) {
  const auto& b = ip.bytes;
  if (!ip.v6) return is_allowed_v4(b.data());
  static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  // An IPv4-mapped IPv6 address (::ffff:a.b.c.d) is judged by its IPv4 part.
  if (std::memcmp(b.data(), kMapped, 12) == 0) return is_allowed_v4(b.data() + 12);
  bool loopback = true;
  for (int i = 0; i < 15; ++i) loopback = loopback && b[i] == 0;
  if (loopback && b[15] == 1) return true;                 // ::1
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;  // fe80::/10
  // fc00::/7 covers the unique local range, fc00 through fdff.
  if ((b[0] & 0xFE) == 0xFC) return true;                  // fc00::/7
  return false;
}

Status check_bind_addr(const SocketAddr& addr) {
  if (!is_allowed_bind_ip(addr.ip)) return fail(err::BindNotAllowed{addr.ip.to_string()});
  return {};
}

Status require_local_peer(const SocketAddr& addr) {
  // Nothing is bound here: the address is the other device's, and the words say so.
  if (!is_allowed_bind_ip(addr.ip))
    return fail(err::Fast{addr.ip.to_string() +
                          " is not a local-network address; Wi-Fi transfers reach only private, "
                          "loopback and link-local addresses"});
  return {};
}

// Closes this stream's own descriptor before taking the other's, which is left as -1.
TcpStream& TcpStream::operator=(TcpStream&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

void TcpStream::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<TcpStream> TcpStream::connect(const SocketAddr& to, std::chrono::milliseconds timeout) {
  // Without an interface a link-local address cannot be reached (EINVAL): every interface
  // here that could lead to it is tried at once.
  if (to.ip.is_link_local_v6() && to.ip.scope_id == 0) return connect_link_local(to, timeout);
  sockaddr_storage ss;
  socklen_t len = to_sockaddr(to, ss);
  int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(os_error(errno));
  TcpStream s(fd);
  // A connection made at once skips the wait; otherwise only EINPROGRESS leads to polling for
  // writability.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    if (errno != EINPROGRESS) return fail(os_error(errno));
    pollfd p{fd, POLLOUT, 0};
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return fail(io_error_errno(ETIMEDOUT));
      int rc = ::poll(&p, 1, static_cast<int>(left.count()));
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0) return fail(os_error(errno));
      // rc 0 means poll itself ran out the remaining time.
      if (rc == 0) return fail(io_error_errno(ETIMEDOUT));
      break;
    }
    int soerr = 0;
    socklen_t sl = sizeof soerr;
    // SO_ERROR carries the outcome of the non-blocking connect once the socket becomes writable.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &sl) != 0) return fail(os_error(errno));
    if (soerr != 0) return fail(io_error_errno(soerr));
  }
  if (auto st = s.set_blocking(true); !st) return fail(st.error());
  return s;
}

// Loops until the span is full; the peer closing first is reported as an unexpected end of file,
// and a receive time-out as ETIMEDOUT.
Status TcpStream::read_exact(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::recv(fd_, out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    if (n == 0) return fail(err::Io{"unexpected end of file"});
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Status TcpStream::write_all(ByteView data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE; it fails with an error
    // instead.
    ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<SocketAddr> TcpStream::peer_addr() const {
  return sock_name(fd_, true);
}
Result<SocketAddr> TcpStream::local_addr() const {
  return sock_name(fd_, false);
}
Status TcpStream::set_blocking(bool blocking) {
  return set_fd_blocking(fd_, blocking);
}

TcpListener& TcpListener::operator=(TcpListener&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

void TcpListener::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<SocketAddr> TcpListener::local_addr() const {
  return sock_name(fd_, false);
}

Result<TcpListener> bind_tcp_listener(const SocketAddr& given) {
  // The address is checked as given, before with_local_scope fills in an interface for an unscoped
  // link-local address.
  if (auto st = check_bind_addr(given); !st) return fail(st.error());
  const SocketAddr addr = with_local_scope(given);
  sockaddr_storage ss;
  socklen_t len = to_sockaddr(addr, ss);
  int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(os_error(errno));
  TcpListener l(fd);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) return fail(os_error(errno));
  if (::listen(fd, 16) != 0) return fail(os_error(errno));
  return l;
}

Status configure_stream(TcpStream& stream) {
  int one = 1;
  if (::setsockopt(stream.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
    return fail(os_error(errno));
  timeval tv{};
  // kIoTimeout's count goes into tv_sec, so it is taken as whole seconds; a stalled recv or send
  // then fails with EAGAIN, which os_error names ETIMEDOUT.
  tv.tv_sec = kIoTimeout.count();
  if (::setsockopt(stream.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
      ::setsockopt(stream.fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
    return fail(os_error(errno));
  return {};
}

Result<std::optional<Accepted>> try_accept_nonblocking(TcpListener& listener) {
  // The listener is made non-blocking on every call, so accept4 returns at once when nothing is
  // waiting.
  if (auto st = set_fd_blocking(listener.fd(), false); !st) return fail(st.error());
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  int fd = ::accept4(listener.fd(), reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    // Nothing waiting, or an interrupted call, is not a failure: the caller gets an empty optional
    // and tries again.
    if (e == EAGAIN || e == EWOULDBLOCK || e == ETIMEDOUT || e == EINTR) return std::nullopt;
    return fail(io_error_errno(e));
  }
  TcpStream stream(fd);  // closed on every early return below
  if (auto st = stream.set_blocking(true); !st) return fail(st.error());
  auto peer = from_sockaddr(reinterpret_cast<sockaddr*>(&ss));
  if (!peer) return fail(io_error_errno(EAFNOSUPPORT));
  return Accepted{std::move(stream), *peer};
}

Result<Accepted> accept_until_cancel(TcpListener& listener, const CancelFlag& cancel) {
  for (;;) {
    // The flag is checked before each try, so a cancel is noticed within about one kAcceptPoll
    // sleep; an unset cancel never stops the wait.
    if (cancel && cancel->load()) return fail(err::Cancelled{});
    auto got = try_accept_nonblocking(listener);
    if (!got) return fail(got.error());
    if (*got) return std::move(**got);
    std::this_thread::sleep_for(kAcceptPoll);
  }
}

}  // namespace quillmere::fast
