#pragma once
// Sockets of the direct Wi-Fi transfer: addresses, the local-network rule, an owned TCP stream
// and listener with the time-outs and polling the transfer relies on.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillmere/bytes.hpp"
#include "quillmere/error.hpp"

namespace quillmere::fast {

// An IPv4 or IPv6 address (IPv4 in the first four bytes).
//
// An IPv6 link-local address (fe80::/10) is only reachable through one interface, named by its
// scope: the index of an interface of this computer. A scope means nothing to another computer,
// so none travels in a ticket; a link-local address without one is reached by trying every
// interface here that has a link-local address of its own (TcpStream::connect).
struct IpAddr {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};
  std::uint32_t scope_id = 0;  // IPv6 only; 0: no interface chosen

  static IpAddr v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
  static IpAddr loopback_v4() { return v4(127, 0, 0, 1); }
  // Dotted IPv4 or IPv6 text (no brackets). A link-local IPv6 address may name its interface
  // after "%", by name or index ("fe80::1%eth0", "fe80::1%2"), which must exist here; nullopt
  // for anything else.
  static std::optional<IpAddr> parse(std::string_view text);
  // The address alone, as a ticket carries it.
  std::string to_string() const;
  // With the interface of a scoped link-local address as this computer names it: "fe80::1%eth0".
  std::string to_scoped_string() const;
  bool is_link_local_v6() const;
  bool operator==(const IpAddr&) const = default;
};

struct SocketAddr {
  IpAddr ip;
  std::uint16_t port = 0;

  // "a.b.c.d:port" or "[v6]:port" ("[fe80::1%eth0]:port" too), the port in decimal digits up
  // to 65535.
  static std::optional<SocketAddr> parse(std::string_view text);
  // The same, or an address alone ("a.b.c.d", "v6" or "[v6]") with port 0 (any free port).
  static std::optional<SocketAddr> parse_port_optional(std::string_view text);
  // With the interface of a scoped link-local address: "[fe80::1%eth0]:5000".
  std::string to_string() const;
  bool operator==(const SocketAddr&) const = default;
};

// "fe80::1%eth0" split into the address and the zone after "%" (empty when there is none).
std::pair<std::string_view, std::string_view> split_zone(std::string_view text);
// The index of the interface of this computer that a zone names, by name or by number.
std::optional<std::uint32_t> zone_index(std::string_view zone);
// The indexes of this computer's interfaces that have an IPv6 link-local address, in the
// system's order.
std::vector<std::uint32_t> link_local_interfaces();
// A link-local address of this computer given without its interface gets the interface that
// holds it (an address to listen on needs one); anything else comes back as it was.
SocketAddr with_local_scope(const SocketAddr& addr);

// Private, loopback and link-local addresses only (IPv4-mapped IPv6 judged as its IPv4).
bool is_allowed_bind_ip(const IpAddr& ip);
// BindNotAllowed for an address of this computer to listen on.
Status check_bind_addr(const SocketAddr& addr);
// The same rule for the other device's address: Fast "... is not a local-network address".
Status require_local_peer(const SocketAddr& addr);

// Read and write time-out of every transfer socket, and the connect time-out of the fetcher.
inline constexpr std::chrono::seconds kIoTimeout{15};
inline constexpr std::chrono::seconds kConnectTimeout{8};
inline constexpr std::chrono::milliseconds kAcceptPoll{50};

// A connected TCP stream; owns its descriptor.
class TcpStream {
 public:
  TcpStream() = default;
  explicit TcpStream(int fd) : fd_(fd) {}
  TcpStream(TcpStream&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  TcpStream& operator=(TcpStream&& o) noexcept;
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;
  ~TcpStream() { close(); }

  static Result<TcpStream> connect(const SocketAddr& to, std::chrono::milliseconds timeout);

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void close();
  // Reads exactly out.size() bytes; the stream ending early is Io "unexpected end of file".
  Status read_exact(std::span<std::uint8_t> out);
  // Writes every byte (one send call unless the kernel takes less).
  Status write_all(ByteView data);
  Result<SocketAddr> peer_addr() const;
  Result<SocketAddr> local_addr() const;
  Status set_blocking(bool blocking);

 private:
  int fd_ = -1;
};

class TcpListener {
 public:
  TcpListener() = default;
  explicit TcpListener(int fd) : fd_(fd) {}
  TcpListener(TcpListener&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  TcpListener& operator=(TcpListener&& o) noexcept;
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;
  ~TcpListener() { close(); }

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void close();
  Result<SocketAddr> local_addr() const;

 private:
  int fd_ = -1;
};

struct Accepted {
  TcpStream stream;
  SocketAddr peer;
};

// The send's cancel flag, shared with the thread that may set it.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

Result<TcpListener> bind_tcp_listener(const SocketAddr& addr);
// No-delay on, 15 s read and write time-outs.
Status configure_stream(TcpStream& stream);
// One non-blocking accept: a connection, nullopt when none is waiting, or an error.
Result<std::optional<Accepted>> try_accept_nonblocking(TcpListener& listener);
// Polls every 50 ms until a connection arrives, accept fails or the flag is set (Cancelled).
Result<Accepted> accept_until_cancel(TcpListener& listener, const CancelFlag& cancel);

}  // namespace quillmere::fast
