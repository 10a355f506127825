#pragma once
// A plain HTTP/1.1 client for the browser server's tests: one request per connection
// ("Connection: close"), the body read to the end of the stream.

#include <functional>
#include <map>
#include <string>

#include "quillmere/bytes.hpp"
#include "quillmere/fast/net.hpp"

namespace quillmere::testing {

struct HttpAnswer {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  Bytes body;
};

// Sends `method path` with `extra` header lines ("Range: bytes=5-\r\n") and `body`. With
// `on_body`, the body goes there piece by piece instead of into the answer.
HttpAnswer http_request(const fast::SocketAddr& to, const std::string& method,
                        const std::string& path, const std::string& extra = {}, ByteView body = {},
                        const std::function<void(ByteView)>& on_body = {});

}  // namespace quillmere::testing
