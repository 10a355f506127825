/*
 * Exercises loading, checking, defaulting and saving the JSON settings file, along with the
 * helpers around it: config-folder lookup, region from locale, the paper choice, dates, generated
 * device names and the Downloads lookup from user-dirs text. The fixture points
 * QUILLMERE_CONFIG_DIR at a folder of the test's own, so Settings::load and save touch nothing
 * else. Tests put raw text down with write, call load, then compare fields and the file's text
 * through read, which shows whether load rewrote the file. Most failure cases start from the valid
 * document kValid with one piece swapped by with.
 */
#include "settings.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "device.hpp"
#include "system/folders.hpp"

namespace qd = quillmere::desktop;
namespace fs = std::filesystem;

namespace {

// Each test gets its own configuration folder through the environment.
class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is named after the running test under the build tree, and remove_all clears
    // anything an earlier run left, so each test starts with no settings file.
    dir_ = fs::path(QM_BINARY_DIR) / "settings-test" /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    // The last argument 1 overwrites any value another test in the same process set.
    setenv("QUILLMERE_CONFIG_DIR", dir_.c_str(), 1);
  }
  void TearDown() override { unsetenv("QUILLMERE_CONFIG_DIR"); }

  void write(const std::string& text) {
    fs::create_directories(dir_);
    // Binary mode keeps the bytes exactly as given, so read can later compare the file with kValid
    // byte for byte.
    std::ofstream(dir_ / "settings.json", std::ios::binary) << text;
  }
  std::string read() {
    std::ifstream in(dir_ / "settings.json", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
};

// Every known key with a value that differs from its default, so a load that quietly falls back to
// a default shows up as a mismatch.
const char* kValid = R"({
  "device_name": "Desk",
  "qr_version": 20,
  "grid_w": 2,
  "grid_h": 3,
  "unique_fps": 12,
  "light_profile_rev": 1,
  "speed": "turbo",
  "fast_enabled": false,
  "light_raised_cap": true,
  "extra_excludes": ["build", "*cache*"],
  "show_details": true,
  "paper_size": "letter",
  "large_photos": "smaller",
  "photo_size": 3,
  "photo_quality": 0,
  "large_photo_kb": 900,
  "light_show_reply": false,
  "light_watch_replies": true,
  "save_received_to": "/home/me/Incoming"
})";

// Replaces only the first occurrence of from; an absent from is reported as a test failure through
// EXPECT_NE.
std::string with(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

bool is_generated_name(const std::string& name) {
  // A fixed prefix plus three characters drawn from digits and capital letters without I, L and O.
  return std::regex_match(name, std::regex("Linux-Quillmere-[0-9A-HJKMNP-Z]{3}"));
}

}  // namespace

TEST_F(SettingsFile, ValidFileLoadsEveryKey) {
  write(kValid);
  const auto s = qd::Settings::load();
  EXPECT_EQ(s.device_name, "Desk");
  EXPECT_EQ(s.qr_version, 20);
  EXPECT_EQ(s.grid_w, 2);
  EXPECT_EQ(s.grid_h, 3);
  EXPECT_EQ(s.unique_fps, 12);
  EXPECT_EQ(s.speed, "turbo");
  EXPECT_FALSE(s.fast_enabled);
  EXPECT_TRUE(s.light_raised_cap);
  EXPECT_EQ(s.extra_excludes, (std::vector<std::string>{"build", "*cache*"}));
  EXPECT_TRUE(s.show_details);
  EXPECT_EQ(s.paper_size, "letter");
  EXPECT_EQ(s.large_photos, "smaller");
  EXPECT_EQ(s.photo_size, 3);
  EXPECT_EQ(s.photo_quality, 0);
  EXPECT_EQ(s.large_photo_kb, 900u);
  EXPECT_FALSE(s.light_show_reply);
  EXPECT_TRUE(s.light_watch_replies);
  EXPECT_EQ(s.save_received_to, "/home/me/Incoming");
  EXPECT_EQ(qd::save_received_dir(s), "/home/me/Incoming");
  EXPECT_EQ(read(), kValid);  // nothing rewritten
}

TEST_F(SettingsFile, BrokenFilesBecomeFreshDefaults) {
  struct Case {
    const char* what;
    std::string text;
  };
  // Each case breaks one rule of an otherwise valid file. Whatever the rule, load gives up on the
  // whole file, returns a full fresh default set rather than repairing one key, and writes that
  // set back.
  const Case cases[] = {
      {"invalid JSON", "{ \"device_name\": "},
      {"not an object", "[1, 2]"},
      {"trailing text", std::string(kValid) + " x"},
      {"duplicate key", with(kValid, "\"grid_w\": 2,", "\"grid_w\": 2, \"grid_w\": 2,")},
      {"out of range", with(kValid, "\"qr_version\": 20", "\"qr_version\": 300")},
      {"negative", with(kValid, "\"unique_fps\": 12", "\"unique_fps\": -1")},
      {"fraction", with(kValid, "\"photo_size\": 3", "\"photo_size\": 3.0")},
      {"wrong type", with(kValid, "\"fast_enabled\": false", "\"fast_enabled\": 0")},
      {"wrong type of an optional key",
       with(kValid, "\"light_show_reply\": false", "\"light_show_reply\": \"no\"")},
      {"save folder not text", with(kValid, "\"/home/me/Incoming\"", "5")},
      {"list of non-text", with(kValid, "[\"build\", \"*cache*\"]", "[1]")},
      {"missing required", with(kValid, "\"light_raised_cap\": true,", "")},
      {"not UTF-8", with(kValid, "Desk", "De\xff")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write(c.text);
    const auto s = qd::Settings::load();
    // Fresh defaults come with a newly generated device name, not the file's "Desk".
    EXPECT_TRUE(is_generated_name(s.device_name)) << s.device_name;
    EXPECT_EQ(s.qr_version, 10);
    EXPECT_EQ(s.speed, "reliable");
    EXPECT_TRUE(s.fast_enabled);
    // The rewritten file equals settings_to_json of the result, so the next start loads these same
    // defaults.
    EXPECT_EQ(read(), qd::settings_to_json(s));  // written over the broken file
  }
}

TEST_F(SettingsFile, MissingFileCreatesFolderWithAllKeysInOrder) {
  const auto s = qd::Settings::load();
  ASSERT_TRUE(fs::exists(dir_ / "settings.json"));
  EXPECT_TRUE(is_generated_name(s.device_name));
  const std::string text = read();
  // Keys are written with two-space indentation in a fixed order, device_name first.
  EXPECT_TRUE(
      text.starts_with("{\n  \"device_name\": \"" + s.device_name + "\",\n  \"qr_version\": 10,"));
  // ordered_json keeps the keys in file order, where a plain nlohmann::json object would sort
  // them.
  const auto j = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{
                "device_name", "qr_version", "grid_w", "grid_h", "unique_fps", "light_profile_rev",
                "speed", "fast_enabled", "light_raised_cap", "extra_excludes", "show_details",
                "paper_size", "large_photos", "photo_size", "photo_quality", "large_photo_kb",
                "light_show_reply", "light_watch_replies", "save_received_to"}));
  // The generated name was saved, so a second load reads it back instead of generating another.
  EXPECT_EQ(qd::Settings::load(), s);  // the second start keeps the name
}

TEST_F(SettingsFile, OptionalKeysTakeDefaults) {
  // Only six keys are present; every key checked below that is absent must take its default.
  write(R"({"device_name": "Desk", "qr_version": 12, "fast_enabled": true,
            "light_raised_cap": false, "extra_excludes": [], "light_profile_rev": 1})");
  const auto s = qd::Settings::load();
  EXPECT_EQ(s.device_name, "Desk");
  EXPECT_EQ(s.qr_version, 12);
  EXPECT_EQ(s.speed, "reliable");
  EXPECT_EQ(s.paper_size, "auto");
  EXPECT_EQ(s.large_photos, "ask");
  EXPECT_EQ(s.photo_size, 2);
  EXPECT_EQ(s.photo_quality, 1);
  EXPECT_EQ(s.large_photo_kb, 500u);
  EXPECT_EQ(s.grid_w, 1);
  EXPECT_EQ(s.unique_fps, 10);
  EXPECT_TRUE(s.light_show_reply);
  EXPECT_FALSE(s.light_watch_replies);
  EXPECT_EQ(s.save_received_to, "");  // the Downloads folder, looked up when used
  EXPECT_EQ(qd::save_received_dir(s), qd::system::downloads_dir());
}

TEST_F(SettingsFile, RevisionZeroResetsTheCustomProfileAndRewrites) {
  // A revision of 0 and a missing revision are handled alike.
  for (const std::string rev : {"\"light_profile_rev\": 0", ""}) {
    SCOPED_TRACE(rev.empty() ? "missing" : rev);
    write(with(kValid, "\"light_profile_rev\": 1,", rev.empty() ? "" : rev + ","));
    const auto s = qd::Settings::load();
    EXPECT_EQ(s.device_name, "Desk");
    // The light profile keys (qr_version, grid_w, grid_h, unique_fps) return to their defaults and
    // the revision becomes 1, so the reset happens only once; every other key in the file
    // survives.
    EXPECT_EQ(s.qr_version, 10);
    EXPECT_EQ(s.grid_w, 1);
    EXPECT_EQ(s.grid_h, 1);
    EXPECT_EQ(s.unique_fps, 10);
    EXPECT_EQ(s.light_profile_rev, 1u);
    EXPECT_EQ(s.speed, "turbo");  // the rest is kept
    // Unlike an ordinary load, this reset rewrites the file.
    EXPECT_EQ(read(), qd::settings_to_json(s));
  }
}

TEST_F(SettingsFile, UnknownKeysAreIgnoredEvenWhenRepeated) {
  // Unknown keys are skipped without looking at their content, even when a key repeats or holds
  // repeated keys inside.
  write(with(kValid, "\"speed\": \"turbo\",",
             "\"speed\": \"turbo\", \"x\": {\"a\": 1, \"a\": 2}, \"x\": 3,"));
  EXPECT_EQ(qd::Settings::load().device_name, "Desk");
}

TEST_F(SettingsFile, UnknownKeyIsDroppedAtTheNextSave) {
  write(with(kValid, "\"speed\": \"turbo\",", "\"speed\": \"turbo\", \"theme\": \"pink\","));
  auto s = qd::Settings::load();
  EXPECT_NE(read().find("theme"), std::string::npos);  // loading alone does not rewrite
  s.speed = "max";
  // save writes only the fields of Settings, so the unknown theme key is gone afterwards, and the
  // reload equals s because theme never reached the struct.
  ASSERT_TRUE(s.save().has_value());
  EXPECT_EQ(read().find("theme"), std::string::npos);
  EXPECT_EQ(qd::Settings::load(), s);
}

TEST_F(SettingsFile, SaveFailureIsReported) {
  fs::create_directories(dir_.parent_path());
  // A plain file where the config folder should be makes creating the folder fail, and save
  // reports that by returning no value.
  std::ofstream(dir_) << "a file where the folder should be";
  EXPECT_FALSE(qd::Settings::make_default().save().has_value());
  fs::remove(dir_);
}

TEST(ConfigDir, EnvironmentAndFallbacks) {
  // A non-empty override wins over every other source.
  setenv("QUILLMERE_CONFIG_DIR", "/tmp/qm-here", 1);
  EXPECT_EQ(qd::config_dir(), fs::path("/tmp/qm-here"));
  setenv("QUILLMERE_CONFIG_DIR", "", 1);  // empty: the platform folder
  setenv("XDG_CONFIG_HOME", "/tmp/xdg", 1);
  // An absolute XDG_CONFIG_HOME gets a Quillmere folder beneath it.
  EXPECT_EQ(qd::config_dir(), fs::path("/tmp/xdg/Quillmere"));
  setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
  setenv("HOME", "/tmp/home", 1);
  // With no usable XDG_CONFIG_HOME, the folder falls back to HOME/.config.
  EXPECT_EQ(qd::config_dir(), fs::path("/tmp/home/.config/Quillmere"));
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("QUILLMERE_CONFIG_DIR");
  // settings_path is config_dir with settings.json appended.
  EXPECT_EQ(qd::settings_path(), fs::path("/tmp/home/.config/Quillmere/settings.json"));
}

TEST(Region, FromLocale) {
  // The region is a two-letter part after the language, uppercased, with anything after '.', '@'
  // or a further '-' cut off. A four-letter part such as Hant is a script and gives no region, and
  // so do a bare language, "C" and the empty string.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"en_US.UTF-8", "US"}, {"zh-Hant-TW", "TW"}, {"de", std::nullopt}, {"fr_CA", "CA"},
      {"sr_RS@latin", "RS"}, {"C", std::nullopt},  {"en_gb", "GB"},      {"zh-Hant", std::nullopt},
      {"", std::nullopt},    {"en_US-x.y", "US"},
  };
  for (const auto& [loc, want] : cases) EXPECT_EQ(qd::region_from_locale(loc), want) << loc;
}

TEST(Region, UseLetter) {
  // An explicit "letter" wins whatever the region, and "a4" never gives Letter, even in the US.
  // Any other value, unknown text included, acts as auto and decides by region.
  EXPECT_TRUE(qd::use_letter("letter", std::nullopt));
  EXPECT_TRUE(qd::use_letter("letter", "GB"));
  EXPECT_FALSE(qd::use_letter("a4", "US"));
  EXPECT_TRUE(qd::use_letter("auto", qd::region_from_locale("fr_CA.UTF-8")));
  EXPECT_FALSE(qd::use_letter("auto", qd::region_from_locale("en_GB")));
  EXPECT_TRUE(qd::use_letter("anything", "PH"));
  // Auto with no region gives A4.
  EXPECT_FALSE(qd::use_letter("auto", std::nullopt));
}

TEST(LocalDate, FormatAndUtcFallback) {
  // local_date depends on the clock and the time zone, so only its YYYY-MM-DD form is checked.
  EXPECT_TRUE(std::regex_match(qd::local_date(), std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}")));
  // utc_date takes seconds since the epoch, and times before the epoch give the epoch's own day.
  // The cases cross leap days: a century year divisible by 400 has February 29, a century year
  // divisible only by 100 does not, and the last second of a day (one less than a multiple of
  // 86,400) stays on that day.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "1970-01-01"},
      {-86'400 * 400, "1970-01-01"},
      {951'782'400, "2000-02-29"},
      {951'868'800, "2000-03-01"},
      {4'107'542'399, "2100-02-28"},
      {4'107'542'400, "2100-03-01"},
      {1'704'067'199, "2023-12-31"},
  };
  for (const auto& [t, want] : cases) EXPECT_EQ(qd::utc_date(t), want) << t;
}

TEST(DeviceName, AlphabetAndPrefix) {
  // Fifty draws give a character outside the allowed set a fair chance to show up.
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(is_generated_name(qd::generate_device_name()));
}

TEST(Folders, UserDirsParsing) {
  const fs::path home = "/home/ana";
  // A leading $HOME in the value is replaced by the given home, and comment lines are skipped.
  EXPECT_EQ(qd::system::parse_user_dirs("# c\nXDG_DOWNLOAD_DIR=\"$HOME/Telechargements\"\n", home),
            fs::path("/home/ana/Telechargements"));
  EXPECT_EQ(qd::system::parse_user_dirs("XDG_DOWNLOAD_DIR=\"/data/dl\"", home),
            fs::path("/data/dl"));
  // A value that is only the home folder gives no Downloads folder.
  EXPECT_EQ(qd::system::parse_user_dirs("XDG_DOWNLOAD_DIR=\"$HOME/\"", home), std::nullopt);
  // Only XDG_DOWNLOAD_DIR is read; other keys give nothing.
  EXPECT_EQ(qd::system::parse_user_dirs("XDG_MUSIC_DIR=\"$HOME/M\"", home), std::nullopt);
}
