/*
 * Builds paper packets from seeded random bytes: a header packet with a random body, plus one
 * symbol packet per source and spare symbol of the length's plan, ordered by paper::packet_list.
 * Also makes a padded "QMSL" blob.
 */
#include "paper_fixtures.hpp"

#include <random>

#include "quillmere/light.hpp"

namespace quillmere::testsupport {

PaperPackets fake_paper_packets(std::uint64_t len, std::uint64_t seed) {
  PaperPackets out;
  // The plan is dereferenced without a check, so len must be one that plan_for accepts.
  out.plan = *paper::plan_for(len);
  std::mt19937_64 rng(seed);
  Bytes body(kHeaderBodySize);
  for (auto& b : body) b = static_cast<std::uint8_t>(rng());
  out.header = wrap_packet(PacketType::Header, body);
  std::vector<Bytes> data;
  for (std::uint32_t i = 0; i < out.plan.source + out.plan.spare; ++i) {
    Bytes symbol(4 + out.plan.symbol_size);
    // Only the last of the four ID bytes is written. The other three stay zero.
    symbol[3] = static_cast<std::uint8_t>(i);  // encoding symbol ID, big-endian
    for (std::size_t k = 4; k < symbol.size(); ++k) symbol[k] = static_cast<std::uint8_t>(rng());
    data.push_back(wrap_packet(PacketType::Symbol, symbol));
  }
  out.packets = *paper::packet_list(out.header, data, data.size());
  return out;
}

Bytes fake_sealed(std::size_t len) {
  Bytes out = to_bytes("QMSL");
  // The blob is padded with 0x5A. A len below 68 still gives 68 bytes.
  out.resize(len < 68 ? 68 : len, 0x5A);
  return out;
}

}  // namespace quillmere::testsupport
