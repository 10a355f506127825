#pragma once
// Paper pages without the fountain encoder: packets of the right kinds and sizes for a payload
// length, in page order, so that the layout and the file can be checked on their own.

#include <cstdint>
#include <vector>

#include "quillmere/bytes.hpp"
#include "quillmere/paper_layout.hpp"

namespace quillmere::testsupport {

struct PaperPackets {
  paper::Plan plan;
  Bytes header;                // a wrapped header packet (74 bytes)
  std::vector<Bytes> packets;  // the page's packets, the header twice
};

// For a payload of `len` bytes (1..9,072): source-sized symbol packets with deterministic
// contents, laid out as the page lays out real ones.
PaperPackets fake_paper_packets(std::uint64_t len, std::uint64_t seed = 1);

// Bytes that is_sealed accepts: "QMSL" and filler, `len` bytes long (at least 68).
Bytes fake_sealed(std::size_t len);

}  // namespace quillmere::testsupport
