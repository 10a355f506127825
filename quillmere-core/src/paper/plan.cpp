// How many codes a payload needs on paper, and in which order its packets are printed.

#include <algorithm>

#include "quillmere/paper_layout.hpp"

namespace quillmere {

namespace paper {

namespace {

// Source and spare codes with symbols of t bytes. At least two spare codes, so that any two
// codes may be damaged even on a small page.
Plan counts(std::uint8_t version, std::uint16_t t, std::uint64_t len) {
  const auto source = static_cast<std::uint32_t>((len + t - 1) / t);
  const std::uint32_t spare = std::max<std::uint32_t>((source + 3) / 4, 2);
  return Plan{version, t, source, spare};
}

std::uint16_t symbol_size(std::uint8_t version) {
  // Versions 10, 14 and 20 at level M always have room for a symbol.
  return profile_for(version).recommended_symbol_size().value_or(0);
}

}  // namespace

LightProfile profile_for(std::uint8_t version) {
  LightProfile p;
  p.unique_fps = 1;
  p.qr_version = version;
  p.grid_w = 3;
  p.grid_h = 2;
  p.ecc = QrEcc::M;
  return p;
}

std::optional<Plan> plan_for(std::uint64_t len) {
  if (len == 0 || len > kPaperMaxPayload) return std::nullopt;
  // The smallest version whose codes fit the payload in at most four data codes: fewer, larger
  // modules are easier for a camera than many small ones.
  for (std::uint8_t version : {std::uint8_t{10}, std::uint8_t{14}}) {
    const Plan plan = counts(version, symbol_size(version), len);
    if (plan.source + plan.spare <= 4) return plan;
  }
  return counts(20, symbol_size(20), len);
}

Result<std::vector<Bytes>> packet_list(const Bytes& header, std::span<const Bytes> packets,
                                       std::size_t count) {
  if (packets.size() < count)
    return fail(err::InvalidFountainPacket{"batch too short for the page"});
  std::vector<Bytes> list;
  list.reserve(count + 2);
  list.push_back(header);
  list.insert(list.end(), packets.begin(), packets.begin() + static_cast<std::ptrdiff_t>(count));
  // The second copy of the header sits mid-page, so a page torn or smudged at the top still
  // carries one.
  const std::size_t n = list.size();
  const std::size_t at = std::min(n / 2 + 1, n);
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), header);
  return list;
}

}  // namespace paper

std::uint32_t paper_code_count(std::uint64_t len) {
  const auto plan = paper::plan_for(len);
  return plan ? plan->codes() : 0;
}

}  // namespace quillmere
