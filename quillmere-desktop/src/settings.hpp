#pragma once
// The user's settings and their file settings.json in the configuration folder.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/error.hpp"
#include "quillmere/exclude.hpp"

namespace quillmere::desktop {

std::string default_speed();
std::string default_paper();
std::string default_large_photos();

struct Settings {
  std::string device_name;
  std::uint8_t qr_version = 10;
  std::uint8_t grid_w = 1;
  std::uint8_t grid_h = 1;
  std::uint16_t unique_fps = 10;
  std::uint32_t light_profile_rev = 1;
  std::string speed = default_speed();
  bool fast_enabled = true;
  bool light_raised_cap = false;
  std::vector<std::string> extra_excludes;
  bool show_details = false;
  std::string paper_size = default_paper();
  std::string large_photos = default_large_photos();
  std::uint8_t photo_size = 2;
  std::uint8_t photo_quality = 1;
  std::uint32_t large_photo_kb = 500;
  // Codes that answer back: the receiving screen shows its reply code; the codes screen watches
  // for one through the camera (off until the user turns it on, then remembered).
  bool light_show_reply = true;
  bool light_watch_replies = false;
  // "Save received files to": where Wi-Fi arrivals too large for the history are placed. Empty:
  // the Downloads folder, looked up when used.
  std::string save_received_to;

  // The defaults with a newly generated device name.
  static Settings make_default();
  // Reads settings.json; a missing, unreadable or invalid file becomes the defaults, written
  // over it at once. Never fails.
  static Settings load();
  Status save() const;

  bool operator==(const Settings&) const = default;
};

// The text form of settings.json (two-space indentation, keys in field order).
std::string settings_to_json(const Settings& s);
// Parses settings.json text. Fails on anything but one valid object: duplicate keys, a wrong
// type, a value out of range, a missing required key. The revision upgrade is not applied here.
Result<Settings> settings_from_json(std::string_view text);

// The configuration folder: QUILLMERE_CONFIG_DIR when set and not empty, else the platform's
// per-user configuration folder joined with "Quillmere".
std::filesystem::path config_dir();
std::filesystem::path settings_path();
// The folder "Save received files to" names: the setting, or the Downloads folder when empty.
std::filesystem::path save_received_dir(const Settings& s);

// The folder-exclusion rule built on `extra_excludes` lives with the packer in the core.
using quillmere::is_extra_excluded;

}  // namespace quillmere::desktop
