#pragma once
// Feeds bytes to code that reads from a TcpStream: a connected pair of local stream sockets,
// the bytes written into one end, which is then closed, so the reader sees them and then the
// end of the stream. No network is involved.

#include <sys/socket.h>
#include <unistd.h>

#include "fuzz_support.hpp"
#include "quillmere/fast/net.hpp"

namespace quillmere::fuzz {

struct SocketFeed {
  fast::TcpStream reader;
  int writer = -1;

  SocketFeed() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) broken("socketpair");
    // Inputs are capped far below this, so writing never waits for the reader.
    const int buffer = 1 << 21;
    ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    reader = fast::TcpStream(fds[0]);
    writer = fds[1];
  }
  ~SocketFeed() { close_writer(); }

  void write(ByteView bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(writer, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) broken("socket write");
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
  }
  void close_writer() {
    if (writer >= 0) ::close(writer);
    writer = -1;
  }
};

}  // namespace quillmere::fuzz
