#pragma once
// The fountain decoder's private parts, shared by its packet half (decoder.cpp) and its header
// half (decoder_headers.cpp).

#include <limits>
#include <unordered_set>
#include <vector>

#include "quillmere/light.hpp"
#include "quillmere/raptorq.hpp"

namespace quillmere {

namespace raptorq_detail {
struct DecoderState {
  raptorq::Decoder decoder;
};
}  // namespace raptorq_detail

template <typename T>
void saturating_bump(T& counter, T by = 1) {
  counter =
      counter > std::numeric_limits<T>::max() - by ? std::numeric_limits<T>::max() : counter + by;
}

// Another transfer whose header was read while the one in force may still be in view.
struct FountainDecoder::Other {
  FountainHeader header;
  std::uint32_t sightings = 1;
  std::uint32_t quiet_at_sighting = 0;  // the decoder's quiet count when it was last counted
  std::vector<Bytes> aside;             // symbols of its size, each ID once, in arrival order
  std::unordered_set<std::uint32_t> ids;

  // Keeps a symbol for later; true when it was not read before (a new code, not the same one
  // seen again in another camera frame).
  bool keep(ByteView symbol) {
    const std::uint32_t id = load_be<std::uint32_t>(symbol.data());
    if (ids.contains(id)) return false;
    if (aside.size() < kMaxAside) {
      ids.insert(id);
      aside.emplace_back(symbol.begin(), symbol.end());
    }
    return true;
  }
};

}  // namespace quillmere
