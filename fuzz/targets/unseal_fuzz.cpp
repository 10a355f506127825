// unseal on any bytes with a fixed password: never crashes; what opens is exactly the
// ciphertext's length less the header and tag.
//
// Sealed bytes name their own Argon2id cost. Inputs that ask for more than the cheapest setting
// the parser accepts (8 MiB, one pass, one lane) are not run: each would spend up to seconds in
// key derivation, which only exercises libargon2, and the header checks before it are reached
// just as well with cheap settings. Settings outside the accepted range still go to the parser,
// which refuses them before deriving anything.

#include "fuzz_support.hpp"
#include "quillmere/seal.hpp"

using namespace quillmere;

namespace {

// Matches the header layout: memory (KiB, little-endian) at 6, iterations at 10, lanes at 11.
bool costly_but_accepted(ByteView b) {
  if (b.size() < kSealHeaderSize) return false;
  const std::uint32_t memory = load_le<std::uint32_t>(b.data() + 6);
  const std::uint32_t iterations = b[10], lanes = b[11];
  const bool accepted = memory >= 8192 && memory <= 262144 && iterations >= 1 && iterations <= 10 &&
                        lanes >= 1 && lanes <= 4;
  const bool cheapest = memory == 8192 && iterations == 1 && lanes == 1;
  return accepted && !cheapest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView sealed(data, size);
  if (costly_but_accepted(sealed)) return -1;  // keeps it out of the corpus too
  auto plain = unseal(sealed, "fuzz-password");
  if (plain) {
    fuzz::check(is_sealed(sealed), "opened bytes that are not sealed");
    fuzz::check(plain->size() == size - kSealOverhead, "opened length");
  } else {
    (void)plain.error().display();
  }
  return 0;
}
