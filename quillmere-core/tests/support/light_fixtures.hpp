#pragma once
// Helpers for the fountain decoder's tests: payloads and profiles, what a push came to, and a
// transfer's header packet with a field changed.

#include <functional>
#include <string>

#include "quillmere/light.hpp"

namespace quillmere::testsupport {

// n pseudo-random bytes (deterministic for a seed).
Bytes random_payload(std::size_t n, std::uint32_t seed = 1);
// A screen profile at level L and 10 frames per second.
LightProfile light_profile(std::uint8_t version, std::uint8_t grid_w, std::uint8_t grid_h);
// "pending", "damaged", "done" or the error's text.
std::string outcome_text(const Result<FountainDecoder::Outcome>& r);
// The rebuilt payload when the push finished the transfer, else null.
const Bytes* done_payload(const Result<FountainDecoder::Outcome>& r);
// The header packet with its body changed and the checksum made right again.
Bytes altered_header(const Bytes& header_packet, const std::function<void(Bytes&)>& change);

}  // namespace quillmere::testsupport
