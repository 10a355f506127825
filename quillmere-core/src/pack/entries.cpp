// The entries of a manifest, checked as a whole before anything is unpacked.

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "quillmere/pack.hpp"
#include "quillmere/pathsafe.hpp"

namespace quillmere {

std::string too_many_entries() {
  return fmt::format("more than {} files and folders listed", kMaxEntries);
}

Status check_entries(const Manifest& manifest) {
  // A manifest read by parse_manifest never gets here with more; one built in memory might.
  if (manifest.entries.size() + manifest.folders.size() > kMaxEntries)
    return invalid_pack(too_many_entries());
  for (const std::string& f : manifest.folders)
    if (auto clean = sanitize_relative_path(f); !clean) return fail(clean.error());
  std::vector<const PackEntry*> filled;
  filled.reserve(manifest.entries.size());
  for (const PackEntry& e : manifest.entries) {
    if (auto clean = sanitize_relative_path(e.path); !clean) return fail(clean.error());
    if (e.size > UINT64_MAX - e.offset) return invalid_pack("entry overflow");
    if (e.size + e.offset > manifest.uncompressed_len) return invalid_pack("entry exceeds payload");
    if (e.size > 0) filled.push_back(&e);
  }
  // Entries sharing bytes would let a small pack write the same large stretch many times over.
  std::sort(filled.begin(), filled.end(),
            [](const PackEntry* a, const PackEntry* b) { return a->offset < b->offset; });
  for (std::size_t i = 1; i < filled.size(); ++i) {
    if (filled[i]->offset < filled[i - 1]->offset + filled[i - 1]->size)
      return invalid_pack("entries overlap in the payload");
  }
  return {};
}

}  // namespace quillmere
