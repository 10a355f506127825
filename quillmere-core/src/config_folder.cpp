/*
 * Finds the folder where settings are kept and reads the device name stored there. config_dir
 * tries QUILLMERE_CONFIG_DIR first, then the per-user configuration base, then a relative folder
 * as a last resort. configured_device_name reads settings.json in a given folder.
 */
#include "quillmere/config_folder.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

namespace quillmere {

namespace fs = std::filesystem;

std::optional<fs::path> home_folder() {
  // HOME wins over the password database, and an empty HOME counts as unset.
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir)
    return fs::path(pw->pw_dir);
  return std::nullopt;
}

std::optional<fs::path> user_config_base() {
#ifdef __APPLE__
  if (auto home = home_folder()) return *home / "Library" / "Application Support";
  return std::nullopt;
#else
  // A relative XDG_CONFIG_HOME is invalid by the XDG rules and is ignored.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') return fs::path(x);
  if (auto home = home_folder()) return *home / ".config";
  return std::nullopt;
#endif
}

fs::path config_dir() {
  if (const char* v = std::getenv("QUILLMERE_CONFIG_DIR"); v && *v) return v;
  if (auto base = user_config_base()) return *base / "Quillmere";
  // With no base at all the path is relative, so it depends on the working directory.
  return fs::path(".") / "Quillmere";
}

std::optional<std::string> configured_device_name(const fs::path& dir) {
  std::ifstream in(dir / "settings.json", std::ios::binary);
  if (!in) return std::nullopt;
  // Because exceptions are off, malformed JSON yields a discarded value instead of throwing.
  const nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto it = j.find("device_name");
  // A missing, non-string or empty field all mean that no name is configured.
  if (it == j.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace quillmere
