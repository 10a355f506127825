// The recent history loader on any recent.json, in a configuration folder of its own: never
// crashes, keeps only items whose id is a plain folder name, and what it loads survives being
// written and read again. The kept-copy accessors run on every item, hostile ids included.

#include <cstdlib>
#include <fstream>

#include "fuzz_support.hpp"
#include "recent/recent.hpp"

using namespace quillmere;
namespace recent = quillmere::desktop::recent;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::ScratchDir scratch;
  static const bool env_set = ::setenv("QUILLMERE_CONFIG_DIR", scratch.path().c_str(), 1) == 0;
  fuzz::check(env_set, "setenv");
  const auto path = recent::recent_json_path();
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  const auto items = recent::load();
  for (const auto& item : items) {
    fuzz::check(recent::is_valid_id(item.id), "kept an item with a hostile id");
    const auto dir = item.dir();
    fuzz::check(dir.parent_path() == recent::recent_root(), "item folder outside the history");
    (void)item.files();
    (void)item.first_image();
    (void)item.text();
  }
  fuzz::check(recent::items_from_json(recent::items_to_json(items)) == items, "recent round trip");
  return 0;
}
