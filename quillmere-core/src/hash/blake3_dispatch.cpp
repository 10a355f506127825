// Chooses the compression back end at run time from what the CPU supports.

#include "hash/blake3_impl.hpp"

namespace quillmere::blake3_detail {

namespace {
constexpr Backend kPortable{Path::kPortable, 1, hash_many_portable};
}  // namespace

bool path_available(Path path) {
  switch (path) {
    case Path::kPortable:
      return true;
    default:
      return false;
  }
}

Path best_path() {
  return Path::kPortable;
}

const Backend& backend(Path path) {
  switch (path) {
    default:
      return kPortable;
  }
}

}  // namespace quillmere::blake3_detail
