// FountainDecoder::push on a sequence of packets: never crashes, counters never run backwards,
// and a rebuilt payload has the announced length and digest.
//
// Input: packets, each as a 16-bit little-endian word (low 15 bits: length; top bit: keep the
// CRC-32C as given) followed by the packet. A packet's CRC cannot be hit by mutation, so unless
// asked to keep it the harness writes the right CRC into the last four bytes of any packet that
// starts with the light magic: the checks behind it are reached, and damaged packets still are.

#include <cstring>

#include "fuzz_support.hpp"
#include "quillmere/crc32c.hpp"
#include "quillmere/light.hpp"

using namespace quillmere;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FountainDecoder decoder;
  ByteView in(data, size);
  std::uint64_t accepted = 0;
  while (in.size() >= 2) {
    const std::uint16_t word = load_le<std::uint16_t>(in.data());
    const std::size_t len = std::min<std::size_t>(word & 0x7fff, in.size() - 2);
    Bytes packet(in.begin() + 2, in.begin() + 2 + static_cast<std::ptrdiff_t>(len));
    in = in.subspan(2 + len);
    if ((word & 0x8000) == 0 && packet.size() >= kPacketOverhead &&
        std::memcmp(packet.data(), "QMF1", 4) == 0) {
      const std::size_t n = packet.size() - 4;
      store_le<std::uint32_t>(packet.data() + n, crc32c(ByteView(packet.data(), n)));
    }

    auto outcome = decoder.push(packet);
    if (!outcome) {
      (void)outcome.error().display();
      continue;
    }
    fuzz::check(decoder.bytes_accepted() >= accepted, "bytes accepted went down");
    accepted = decoder.bytes_accepted();
    const float progress = decoder.progress();
    fuzz::check(progress >= 0.0f && progress <= 1.0f, "progress out of range");
    if (auto* done = std::get_if<FountainDecoder::Done>(&*outcome)) {
      fuzz::check(decoder.has_header(), "done without a header");
      const FountainHeader& h = *decoder.header();
      fuzz::check(done->payload.size() == h.transfer_length, "rebuilt length");
      fuzz::check(blake3_hash(done->payload) == h.hash, "rebuilt digest");
    }
  }
  return 0;
}
