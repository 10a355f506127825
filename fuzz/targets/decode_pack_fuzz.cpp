// decode_pack on any bytes: never crashes, and what it accepts is a consistent pack.

#include "fuzz_support.hpp"

using namespace quillmere;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes pack(data, data + size);
  fuzz::repair_pack_digest(pack);
  auto decoded = decode_pack(pack);
  if (!decoded) {
    (void)decoded.error().display();
    return 0;
  }
  const Manifest& m = decoded->manifest;
  fuzz::check(decoded->payload.size() == m.uncompressed_len, "payload length");
  fuzz::check(blake3_hex(decoded->payload) == m.hash_blake3, "digest");
  // What was read must survive being written again.
  auto json = manifest_to_json(m);
  fuzz::check(json.has_value(), "manifest_to_json");
  auto again = parse_manifest(*json);
  fuzz::check(again.has_value() && *again == m, "manifest round trip");
  return 0;
}
