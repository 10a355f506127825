// Settings::load on any settings.json, in a configuration folder of its own: never crashes,
// always returns settings, and leaves a file that reads back as exactly those settings (a bad
// file is replaced by the defaults, an old profile revision is upgraded and saved, a good file
// stays as it was). What is loaded also survives being written and read again.

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "fuzz_support.hpp"
#include "settings.hpp"

using namespace quillmere;
using quillmere::desktop::Settings;

namespace {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::ScratchDir scratch;
  static const bool env_set = ::setenv("QUILLMERE_CONFIG_DIR", scratch.path().c_str(), 1) == 0;
  fuzz::check(env_set, "setenv");
  const auto path = desktop::settings_path();
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  const Settings loaded = Settings::load();

  auto on_disk = desktop::settings_from_json(read_text(path));
  fuzz::check(on_disk.has_value() && *on_disk == loaded,
              "settings file does not hold what was loaded");
  auto again = desktop::settings_from_json(desktop::settings_to_json(loaded));
  fuzz::check(again.has_value() && *again == loaded, "settings round trip");
  return 0;
}
