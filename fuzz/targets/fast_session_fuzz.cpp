// Session::read, the encrypted frame reader, with a fixed session key: never crashes, and when
// the stream holds only frames sealed by the other side's Session every message reads back in
// order, then the stream ends.
//
// Input: chunks of a mode byte (low bit 1: seal the chunk as one message; 0: write it as it is),
// a 16-bit little-endian length and the bytes. Tags cannot be forged by mutation, so sealed
// chunks are what reach the code behind authentication.
//
// Every message read is also taken as a Stop (stop.hpp), as both sides of a transfer take any
// message they did not expect: a Stop parses only within its bound, to printable UTF-8, and
// sent again it reads back as the same reason and (a prefix of) the same text.

#include "quillmere/fast/stop.hpp"
#include "quillmere/fast/wire.hpp"
#include "quillmere/text.hpp"
#include "socket_feed.hpp"

using namespace quillmere;

namespace {

constexpr std::array<std::uint8_t, 32> key_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> k{};
  for (auto& b : k) b = fill;
  return k;
}

void take_as_stop(ByteView message) {
  const auto stop = fast::parse_stop(message);
  if (!stop) return;
  fuzz::check(message.size() <= fast::kStopHeader + fast::kMaxStopText, "a Stop past its bound");
  fuzz::check(is_valid_utf8(stop->text), "a Stop's text is not UTF-8");
  for (const char c : stop->text)
    fuzz::check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F, "a control in a Stop's text");
  const auto again = fast::parse_stop(fast::stop_message(stop->reason, stop->text));
  fuzz::check(again && again->reason == stop->reason && stop->text.starts_with(again->text),
              "a Stop sent again reads otherwise");
  (void)Error(fast::peer_stopped(*stop, message.size() % 2 == 0)).display();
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
    take_as_stop(*message);
    if (!raw) fuzz::check(n < sealed.size() && *message == sealed[n], "message out of order");
    ++n;
  }
  if (!raw) fuzz::check(n == sealed.size(), "a sealed message was not read");
  return 0;
}
