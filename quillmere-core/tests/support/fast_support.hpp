#pragma once
// Loopback plumbing for the Wi-Fi transfer tests: connected stream pairs, a raw listener for
// hostile peers, and a TCP proxy that cuts connections after a chosen number of bytes.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "quillmere/fast/net.hpp"

namespace quillmere::fast::testing {

struct StreamPair {
  TcpStream a;  // the connecting side
  TcpStream b;  // the accepted side
};

// A connected pair of streams on 127.0.0.1.
StreamPair loopback_pair();
// A listener on 127.0.0.1 with a system-chosen port, and that address.
std::pair<TcpListener, SocketAddr> loopback_listener();

// Forwards connections from its own 127.0.0.1 port to `target`. Connection i (0-based) is cut
// (both sockets closed) once `cuts[i]` bytes have travelled from the target to the client;
// connections beyond the list are forwarded untouched.
class CuttingProxy {
 public:
  CuttingProxy(SocketAddr target, std::vector<std::uint64_t> cuts);
  ~CuttingProxy();
  CuttingProxy(const CuttingProxy&) = delete;
  CuttingProxy& operator=(const CuttingProxy&) = delete;

  SocketAddr addr() const { return addr_; }
  int connections() const { return connections_.load(); }
  // Bytes that travelled from the target to clients, over all connections.
  std::uint64_t downloaded() const { return downloaded_.load(); }

 private:
  void run();
  void pump(int client, int server, std::uint64_t cut);

  SocketAddr target_;
  std::vector<std::uint64_t> cuts_;
  TcpListener listener_;
  SocketAddr addr_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<std::uint64_t> downloaded_{0};
  std::thread thread_;
};

}  // namespace quillmere::fast::testing
