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

#include "quillmere/bytes.hpp"
#include "quillmere/error.hpp"

namespace quillmere::fast {

// An IPv4 or IPv6 address (IPv4 in the first four bytes).
struct IpAddr {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};
  std::uint32_t scope_id = 0;  // IPv6 only

  static IpAddr v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
  static IpAddr loopback_v4() { return v4(127, 0, 0, 1); }
  // Dotted IPv4 or IPv6 text (no brackets, no zone); nullopt when it is neither.
  static std::optional<IpAddr> parse(std::string_view text);
  std::string to_string() const;
  bool operator==(const IpAddr&) const = default;
};

struct SocketAddr {
  IpAddr ip;
  std::uint16_t port = 0;

  // "a.b.c.d:port" or "[v6]:port", the port in decimal digits up to 65535.
  static std::optional<SocketAddr> parse(std::string_view text);
  // The same, or an address alone ("a.b.c.d", "v6" or "[v6]") with port 0 (any free port).
  static std::optional<SocketAddr> parse_port_optional(std::string_view text);
  std::string to_string() const;
  bool operator==(const SocketAddr&) const = default;
};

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
