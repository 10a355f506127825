// KeyStore::load on any trust.json (owner-only, as the store writes it), in a folder of its own:
// never crashes; a damaged file is refused and left as it was; a store that loads survives a
// change (a pairing written back under the lock) with the same key pair, name and computers.

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "fuzz_support.hpp"
#include "quillmere/fast/trust.hpp"

using namespace quillmere;
using namespace quillmere::fast;

namespace {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::ScratchDir scratch;
  const auto path = scratch.path() / "trust.json";
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  ::chmod(path.c_str(), 0600);

  auto loaded = KeyStore::load(scratch.path());
  fuzz::check(loaded.has_value() ? loaded->has_value() : loaded.error().is<err::KeyStore>(),
              "a store file that is there neither loads nor is refused as a key store");
  if (!loaded) {
    fuzz::check(read_text(path) == text, "a refused store was changed");
    return 0;
  }
  KeyStore& store = **loaded;
  const std::vector<TrustedPeer> before = store.peers();
  TrustedPeer fresh{"fuzz peer", {}, "2025-01-01"};
  fresh.key.fill(0xA5);
  if (!store.remember(fresh)) return 0;  // the name or key may already be taken
  auto again = KeyStore::load(scratch.path());
  fuzz::check(again && *again, "a store written back does not load");
  fuzz::check((*again)->identity().public_key == store.identity().public_key &&
                  (*again)->name() == store.name() && (*again)->peers() == store.peers(),
              "a store written back reads differently");
  return 0;
}
