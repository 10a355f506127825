// FountainHeader::from_bytes on any bytes: never crashes, an accepted header is consistent, and
// writing it back gives the same 64 bytes.

#include "fuzz_support.hpp"
#include "quillmere/light.hpp"

using namespace quillmere;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto h = FountainHeader::from_bytes(ByteView(data, size));
  if (!h) {
    (void)h.error().display();
    return 0;
  }
  fuzz::check(size == kHeaderBodySize, "accepted a header of the wrong size");
  const std::uint64_t f = h->transfer_length, k = h->source_symbols, t = h->symbol_size;
  fuzz::check(f > 0 && t > 0 && k == (f + t - 1) / t, "inconsistent header");
  const Bytes again = h->to_bytes();
  fuzz::check(again == Bytes(data, data + size), "header round trip");
  return 0;
}
