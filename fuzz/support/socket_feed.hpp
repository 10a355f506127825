#pragma once
// Feeds bytes to code that reads from a TcpStream: a connected pair of local stream sockets, a
// thread that writes the bytes into one end and then closes it, so the reader sees them and then
// the end of the stream. No network is involved. The thread keeps the socket buffer from ever
// blocking the harness, whatever the amount; when the reader gives up early, shutting its end
// down ends the writer.

#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "fuzz_support.hpp"
#include "quillmere/fast/net.hpp"

namespace quillmere::fuzz {

class SocketFeed {
 public:
  explicit SocketFeed(Bytes bytes) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) broken("socketpair");
    reader = fast::TcpStream(fds[0]);
    reader_end_ = ::dup(fds[0]);
    writer_ = std::thread([fd = fds[1], bytes = std::move(bytes)] {
      ByteView rest(bytes);
      while (!rest.empty()) {
        const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0) break;  // the reader has gone
        rest = rest.subspan(static_cast<std::size_t>(n));
      }
      ::close(fd);
    });
  }
  ~SocketFeed() {
    ::shutdown(reader_end_, SHUT_RDWR);
    writer_.join();
    ::close(reader_end_);
  }
  SocketFeed(const SocketFeed&) = delete;
  SocketFeed& operator=(const SocketFeed&) = delete;

  fast::TcpStream reader;

 private:
  int reader_end_ = -1;
  std::thread writer_;
};

// Catches what a writer puts on a stream: the writing end as a TcpStream, and everything written
// so far collected by take(). Each write must fit the socket buffer (a few hundred KiB).
class SocketCatch {
 public:
  SocketCatch() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) broken("socketpair");
    writer = fast::TcpStream(fds[0]);
    catcher_ = fds[1];
  }
  ~SocketCatch() { ::close(catcher_); }
  SocketCatch(const SocketCatch&) = delete;
  SocketCatch& operator=(const SocketCatch&) = delete;

  void take(Bytes& out) {
    std::uint8_t buf[65536];
    for (;;) {
      const ssize_t n = ::recv(catcher_, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) return;
      out.insert(out.end(), buf, buf + n);
    }
  }

  fast::TcpStream writer;

 private:
  int catcher_ = -1;
};

}  // namespace quillmere::fuzz
