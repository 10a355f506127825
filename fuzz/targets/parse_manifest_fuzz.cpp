// parse_manifest on any text: never crashes; an accepted manifest lists at most kMaxEntries files
// and folders, carries no mode beyond rwx, and writes back (file modes and empty folders
// included) to JSON that parses to the same manifest.

#include "fuzz_support.hpp"

using namespace quillmere;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto m = parse_manifest(as_chars(ByteView(data, size)));
  if (!m) {
    (void)m.error().display();
    return 0;
  }
  fuzz::check(m->entries.size() + m->folders.size() <= kMaxEntries, "entry limit");
  for (const PackEntry& e : m->entries) fuzz::check(!e.mode || *e.mode <= 0777, "mode bits");
  for (int indent : {-1, 2}) {
    auto json = manifest_to_json(*m, indent);
    fuzz::check(json.has_value(), "manifest_to_json");
    auto again = parse_manifest(*json);
    fuzz::check(again.has_value() && *again == *m, "manifest round trip");
  }
  return 0;
}
