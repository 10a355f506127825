// The code-reading pipeline on small luma frames: never crashes, and returns non-empty payloads,
// sorted and without repeats.
//
// Input: width (1 + byte % 160), height (1 + byte % 160), grid columns, grid rows, then the
// pixels row by row (missing pixels are white). Every attempt runs (no time budget), so a run
// does not depend on the machine's speed.

#include <algorithm>

#include "fuzz_support.hpp"
#include "quillmere/qrread.hpp"

using namespace quillmere;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint32_t w = 1 + data[0] % 160, h = 1 + data[1] % 160;
  const std::uint8_t columns = data[2], rows = data[3];
  Bytes luma(std::size_t{w} * h, 255);
  std::copy_n(data + 4, std::min(size - 4, luma.size()), luma.begin());

  const Payloads got = decode_packed_luma(luma, w, h, columns, rows, /*budget=*/false);
  fuzz::check(std::is_sorted(got.begin(), got.end()), "payloads not sorted");
  fuzz::check(std::adjacent_find(got.begin(), got.end()) == got.end(), "payloads repeated");
  for (const Bytes& p : got) fuzz::check(!p.empty(), "empty payload");
  return 0;
}
