/*
 * Reads and writes the settings as a JSON object in `settings.json` under the config folder.
 * `settings_from_json` parses the text and checks each known key with a typed reader; any wrong
 * type, or any missing required key, fails the whole parse. `settings_to_json` writes every key
 * back in a fixed order. `Settings::load` replaces a file that is unreadable or invalid with fresh
 * defaults and saves them. It also rewrites a profile with no revision to the standard one.
 */
#include "settings.hpp"

#include <cstdlib>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "device.hpp"
#include "quillmere/config_folder.hpp"
#include "quillmere/json_keys.hpp"
#include "quillmere/text.hpp"
#include "system/folders.hpp"

namespace quillmere::desktop {
namespace {

using Json = nlohmann::json;

// Reads one integer field of type T; a float, a negative number or a value beyond T's range
// makes the file invalid.
template <typename T>
bool read_uint(const Json& v, T& out) {
  // Floats, booleans and strings fail here, before any range check.
  if (!v.is_number_integer()) return false;
  // For example, with T as `std::uint8_t`, 300 fails because it exceeds 255, while 200 is stored.
  if (v.is_number_unsigned()) {
    const auto x = v.get<std::uint64_t>();
    if (x > std::numeric_limits<T>::max()) return false;
    out = static_cast<T>(x);
    return true;
  }
  // A signed value is accepted only from 0 up; for example, -1 fails before the cast to unsigned
  // could turn it into a huge number.
  const auto x = v.get<std::int64_t>();
  if (x < 0 || static_cast<std::uint64_t>(x) > std::numeric_limits<T>::max()) return false;
  out = static_cast<T>(x);
  return true;
}

bool read_text(const Json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool read_bool(const Json& v, bool& out) {
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

// `out` is cleared first, so the list never mixes old and new entries. If a non-string entry stops
// the read part way, the parse fails and the partial list is dropped with it.
bool read_list(const Json& v, std::vector<std::string>& out) {
  if (!v.is_array()) return false;
  out.clear();
  for (const auto& item : v) {
    if (!item.is_string()) return false;
    out.push_back(item.get<std::string>());
  }
  return true;
}

// These three tables together list every key that `is_settings_key` accepts for the key watcher in
// `settings_from_json`.
constexpr std::string_view kKeys[] = {
    "device_name",      "qr_version",        "grid_w",        "grid_h",
    "unique_fps",       "light_profile_rev", "speed",         "fast_enabled",
    "light_raised_cap", "extra_excludes",    "show_details",  "paper_size",
    "large_photos",     "photo_size",        "photo_quality", "large_photo_kb"};
// Replies to codes.
constexpr std::string_view kReplyKeys[] = {"light_show_reply", "light_watch_replies"};
// Where large arrivals go.
constexpr std::string_view kSaveKeys[] = {"save_received_to"};

bool is_settings_key(std::string_view key) {
  for (auto k : kKeys)
    if (k == key) return true;
  for (auto k : kReplyKeys)
    if (k == key) return true;
  for (auto k : kSaveKeys)
    if (k == key) return true;
  return false;
}

Error invalid(std::string what) {
  return err::Json{std::move(what)};
}

// Returns nullopt when the file cannot be opened, a read fails or the bytes are not valid UTF-8.
// `load` treats all three as unreadable.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string text = std::move(buf).str();
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace

std::string default_speed() {
  return "reliable";
}
std::string default_paper() {
  return "auto";
}
std::string default_large_photos() {
  return "ask";
}

Settings Settings::make_default() {
  Settings s;
  s.device_name = generate_device_name();
  return s;
}

std::string settings_to_json(const Settings& s) {
  nlohmann::ordered_json j;
  j["device_name"] = s.device_name;
  j["qr_version"] = s.qr_version;
  j["grid_w"] = s.grid_w;
  j["grid_h"] = s.grid_h;
  j["unique_fps"] = s.unique_fps;
  j["light_profile_rev"] = s.light_profile_rev;
  j["speed"] = s.speed;
  j["fast_enabled"] = s.fast_enabled;
  j["light_raised_cap"] = s.light_raised_cap;
  j["extra_excludes"] = s.extra_excludes;
  j["show_details"] = s.show_details;
  j["paper_size"] = s.paper_size;
  j["large_photos"] = s.large_photos;
  j["photo_size"] = s.photo_size;
  j["photo_quality"] = s.photo_quality;
  j["large_photo_kb"] = s.large_photo_kb;
  // Replies to codes.
  j["light_show_reply"] = s.light_show_reply;
  j["light_watch_replies"] = s.light_watch_replies;
  // Where large arrivals go; older versions ignore the key.
  j["save_received_to"] = s.save_received_to;
  // Names may hold any text, including invalid UTF-8 typed nowhere we know of: replace it
  // rather than throw.
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// The text must be an object whose top-level settings keys are unique, and every field is read
// against it.
Result<Settings> settings_from_json(std::string_view text) {
  // Only the settings' own keys count: unknown keys, and whatever they hold, are ignored.
  auto parsed = parse_json_watching_keys<Json>(text, [](std::size_t depth, const std::string& key) {
    return depth == 1 && is_settings_key(key);
  });
  if (!parsed) return fail(std::move(parsed.error()));
  if (parsed->repeated) return fail(invalid("duplicate key"));
  const Json& j = parsed->value;
  if (!j.is_object()) return fail(invalid("not an object"));

  // `s` starts from the `Settings` defaults, so any optional key that is absent keeps its default
  // value.
  Settings s;
  s.light_profile_rev = 0;  // a missing revision means the profile predates revisions
  bool ok = true;
  // Each call records a failure in `ok` rather than returning early, so every field is visited. A
  // single failed read makes the whole result an error.
  const auto field = [&](const char* key, bool required, auto&& read) {
    const auto it = j.find(key);
    if (it == j.end()) {
      if (required) ok = false;
      return;
    }
    if (!read(*it)) ok = false;
  };
  // The required keys are `device_name`, `qr_version`, `fast_enabled`, `light_raised_cap` and
  // `extra_excludes`; every other key is optional.
  field("device_name", true, [&](const Json& v) { return read_text(v, s.device_name); });
  field("qr_version", true, [&](const Json& v) { return read_uint(v, s.qr_version); });
  field("grid_w", false, [&](const Json& v) { return read_uint(v, s.grid_w); });
  field("grid_h", false, [&](const Json& v) { return read_uint(v, s.grid_h); });
  field("unique_fps", false, [&](const Json& v) { return read_uint(v, s.unique_fps); });
  field("light_profile_rev", false,
        [&](const Json& v) { return read_uint(v, s.light_profile_rev); });
  field("speed", false, [&](const Json& v) { return read_text(v, s.speed); });
  field("fast_enabled", true, [&](const Json& v) { return read_bool(v, s.fast_enabled); });
  field("light_raised_cap", true, [&](const Json& v) { return read_bool(v, s.light_raised_cap); });
  field("extra_excludes", true, [&](const Json& v) { return read_list(v, s.extra_excludes); });
  field("show_details", false, [&](const Json& v) { return read_bool(v, s.show_details); });
  field("paper_size", false, [&](const Json& v) { return read_text(v, s.paper_size); });
  field("large_photos", false, [&](const Json& v) { return read_text(v, s.large_photos); });
  field("photo_size", false, [&](const Json& v) { return read_uint(v, s.photo_size); });
  field("photo_quality", false, [&](const Json& v) { return read_uint(v, s.photo_quality); });
  field("large_photo_kb", false, [&](const Json& v) { return read_uint(v, s.large_photo_kb); });
  // Replies to codes: files from before them take the defaults.
  field("light_show_reply", false, [&](const Json& v) { return read_bool(v, s.light_show_reply); });
  field("light_watch_replies", false,
        [&](const Json& v) { return read_bool(v, s.light_watch_replies); });
  // Files from before it take the Downloads folder.
  field("save_received_to", false, [&](const Json& v) { return read_text(v, s.save_received_to); });
  if (!ok) return fail(invalid("missing key or wrong value"));
  return s;
}

Settings Settings::load() {
  const auto text = read_file(settings_path());
  // A file that cannot be read is given the same error path as one that fails to parse.
  Result<Settings> parsed = text ? settings_from_json(*text) : fail(invalid("unreadable"));
  // The whole file is replaced, so one bad value resets every setting. For example, a
  // `device_name` stored as a number discards the saved speed as well, and a new device name is
  // generated.
  if (!parsed) {
    Settings fresh = make_default();
    (void)fresh.save();  // the next change tries again
    return fresh;
  }
  Settings s = std::move(*parsed);
  // The profile is reset to `qr_version` 10, a 1 x 1 grid and 10 unique fps, with the revision set
  // to 1. If the save fails, this reset runs again on the next load.
  if (s.light_profile_rev == 0) {
    // Custom profiles from before revisions were too aggressive to keep; start from the
    // standard one.
    s.qr_version = 10;
    s.grid_w = 1;
    s.grid_h = 1;
    s.unique_fps = 10;
    s.light_profile_rev = 1;
    (void)s.save();
  }
  return s;
}

// Creates the folder if needed, then truncates and rewrites the file in place.
Status Settings::save() const {
  const auto path = settings_path();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail(io_error(ec, path.parent_path().string()));
  const std::string text = settings_to_json(*this);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return fail(io_error_errno(errno, path.string()));
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  // If closing fails without setting `errno`, `EIO` is reported instead.
  if (!out) return fail(io_error_errno(errno ? errno : EIO, path.string()));
  return {};
}

std::filesystem::path config_dir() {
  // One lookup for the application and the command line, which share the folder.
  return ::quillmere::config_dir();
}

std::filesystem::path settings_path() {
  return config_dir() / "settings.json";
}

// An empty `save_received_to` means the system Downloads folder; any other text is used as the
// path exactly as stored.
std::filesystem::path save_received_dir(const Settings& s) {
  if (!s.save_received_to.empty()) return std::filesystem::path(s.save_received_to);
  return system::downloads_dir();
}

}  // namespace quillmere::desktop
