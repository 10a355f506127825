// Session::read, the encrypted frame reader, with a fixed session key: never crashes, and when
// the stream holds only frames sealed by the other side's Session every message reads back in
// order, then the stream ends.
//
// Input: chunks of a mode byte (low bit 1: seal the chunk as one message; 0: write it as it is),
// a 16-bit little-endian length and the bytes. Tags cannot be forged by mutation, so sealed
// chunks are what reach the code behind authentication.

#include "quillmere/fast/wire.hpp"
#include "socket_feed.hpp"

using namespace quillmere;

namespace {

constexpr std::array<std::uint8_t, 32> key_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> k{};
  for (auto& b : k) b = fill;
  return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The stream the reader will see: raw chunks as they are, sealed chunks as the writer's
  // Session frames them, in input order.
  fuzz::SocketCatch sink;
  fast::Session writer(fast::Sealer(key_of(1)), fast::Sealer(key_of(2)), std::move(sink.writer));
  Bytes stream;
  std::vector<Bytes> sealed;
  bool raw = false;
  ByteView in(data, size);
  while (in.size() >= 3) {
    const bool seal = (in[0] & 1) != 0;
    const std::size_t len =
        std::min<std::size_t>(load_le<std::uint16_t>(in.data() + 1), in.size() - 3);
    const ByteView chunk = in.subspan(3, len);
    in = in.subspan(3 + len);
    if (seal) {
      fuzz::check(writer.write(chunk).has_value(), "sealing a message");
      sink.take(stream);
      sealed.emplace_back(chunk.begin(), chunk.end());
    } else {
      append(stream, chunk);
      raw = raw || !chunk.empty();
    }
  }

  fuzz::SocketFeed feed(std::move(stream));
  fast::Session reader(fast::Sealer(key_of(2)), fast::Sealer(key_of(1)), std::move(feed.reader));
  std::size_t n = 0;
  for (;;) {
    auto message = reader.read();
    if (!message) {
      (void)message.error().display();
      break;
    }
    if (!raw) fuzz::check(n < sealed.size() && *message == sealed[n], "message out of order");
    ++n;
  }
  if (!raw) fuzz::check(n == sealed.size(), "a sealed message was not read");
  return 0;
}
