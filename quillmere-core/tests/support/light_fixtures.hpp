#pragma once
// Helpers for the fountain decoder's tests: what a push came to, and a transfer's header packet
// with a field changed.

#include <functional>
#include <string>

#include "quillmere/light.hpp"

namespace quillmere::testsupport {

// "pending", "damaged", "done" or the error's text.
std::string outcome_text(const Result<FountainDecoder::Outcome>& r);
// The rebuilt payload when the push finished the transfer, else null.
const Bytes* done_payload(const Result<FountainDecoder::Outcome>& r);
// The header packet with its body changed and the checksum made right again.
Bytes altered_header(const Bytes& header_packet, const std::function<void(Bytes&)>& change);

}  // namespace quillmere::testsupport
