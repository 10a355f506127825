/*
 * Small helpers for the fountain decoder's tests; payload bytes come from a seeded std::mt19937,
 * so the same seed always gives the same bytes.
 */
#include "light_fixtures.hpp"

#include <random>

namespace quillmere::testsupport {

Bytes random_payload(std::size_t n, std::uint32_t seed) {
  Bytes b(n);
  std::mt19937 rng(seed);
  for (auto& v : b) v = static_cast<std::uint8_t>(rng());
  return b;
}

LightProfile light_profile(std::uint8_t version, std::uint8_t grid_w, std::uint8_t grid_h) {
  return LightProfile{10, version, grid_w, grid_h, QrEcc::L};
}

std::string outcome_text(const Result<FountainDecoder::Outcome>& r) {
  if (!r) return r.error().display();
  if (std::holds_alternative<FountainDecoder::Pending>(*r)) return "pending";
  if (std::holds_alternative<FountainDecoder::Damaged>(*r)) return "damaged";
  return "done";
}

const Bytes* done_payload(const Result<FountainDecoder::Outcome>& r) {
  if (!r) return nullptr;
  // The pointer points into r's Done payload, so it is valid only while r lives.
  auto* d = std::get_if<FountainDecoder::Done>(&*r);
  return d ? &d->payload : nullptr;
}

Bytes altered_header(const Bytes& header_packet, const std::function<void(Bytes&)>& change) {
  // Keeps the bytes between the first six and the last four, applies change to them, and wraps the
  // result again as a Header packet.
  Bytes body(header_packet.begin() + 6, header_packet.end() - 4);
  change(body);
  return wrap_packet(PacketType::Header, body);
}

}  // namespace quillmere::testsupport
