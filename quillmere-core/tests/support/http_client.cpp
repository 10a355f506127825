/*
 * Sends one HTTP/1.1 request over a fresh connection and reads until the server closes; a failed
 * connect or send returns an answer with status 0. Headers are parsed once the blank line after
 * them has arrived. Everything after that line, in this read and later ones, goes to on_body or
 * into the answer's body.
 */
#include "http_client.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>

namespace quillmere::testing {

HttpAnswer http_request(const fast::SocketAddr& to, const std::string& method,
                        const std::string& path, const std::string& extra, ByteView body,
                        const std::function<void(ByteView)>& on_body) {
  HttpAnswer a;
  auto s = fast::TcpStream::connect(to, std::chrono::seconds(5));
  if (!s) return a;
  std::string head = method + " " + path + " HTTP/1.1\r\nHost: test\r\nConnection: close\r\n" +
                     extra + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  if (!s->write_all(as_bytes(head)) || !s->write_all(body)) return a;
  Bytes buf(1 << 16), pending;
  bool in_body = false;
  for (;;) {
    const ssize_t n = ::recv(s->fd(), buf.data(), buf.size(), 0);
    if (n <= 0) break;
    const ByteView got(buf.data(), static_cast<std::size_t>(n));
    if (in_body) {
      on_body ? on_body(got) : append(a.body, got);
      continue;
    }
    append(pending, got);
    const std::string text(as_chars(pending));
    const std::size_t end = text.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    // The status is the three characters after "HTTP/1.1 ", e.g. "206" from "HTTP/1.1 206 Partial
    // Content".
    a.status = std::stoi(text.substr(9, 3));
    for (std::size_t at = text.find("\r\n") + 2; at < end;) {
      const std::size_t eol = text.find("\r\n", at);
      const std::string line = text.substr(at, eol - at);
      const std::size_t colon = line.find(':');
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      // Header names are lower-cased, and the value skips the colon and one space after it.
      a.headers[name] = line.substr(std::min(line.size(), colon + 2));
      at = eol + 2;
    }
    in_body = true;
    const ByteView rest = ByteView(pending).subspan(end + 4);
    on_body ? on_body(rest) : append(a.body, rest);
  }
  return a;
}

}  // namespace quillmere::testing
