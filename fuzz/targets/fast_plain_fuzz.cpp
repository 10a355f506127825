// read_plain, the handshake frame reader, on any byte stream: never crashes, and every frame it
// accepts is within the handshake's size limit. Frames are read until the first failure.

#include "quillmere/fast/wire.hpp"
#include "socket_feed.hpp"

using namespace quillmere;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::SocketFeed feed(Bytes(data, data + size));
  std::size_t consumed = 0;
  for (;;) {
    auto body = fast::read_plain(feed.reader);
    if (!body) {
      (void)body.error().display();
      break;
    }
    fuzz::check(body->size() <= fast::kMaxPlainBody, "plain frame over the limit");
    consumed += fast::kPlainHeader + body->size();
    fuzz::check(consumed <= size, "read more than was sent");
  }
  return 0;
}
