/*
 * Supplies this computer's generated name, made of a platform prefix and a three-character random
 * suffix. It also finds the locale's region, from the environment or the macOS global locale,
 * looked up once per process, and uses that region to choose between Letter and A4. Dates come out
 * as YYYY-MM-DD, from a civil-calendar computation or from the local clock.
 */
#include "device.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <random>
#include <vector>

#include "quillmere/random.hpp"
#include "quillmere/text.hpp"
#include "system/spawn.hpp"

namespace quillmere::desktop {
namespace {

// 33 characters, leaving out I, L and O; three draws give 33^3 = 35,937 possible suffixes.
constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTUVWXYZ";

bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::optional<std::string> region_from_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return region_from_locale(v);
}

std::optional<std::string> lookup_region() {
  // Checked in this order; a variable that is set but names no region does not stop the search,
  // and the next one is tried.
  for (const char* name : {"LC_ALL", "LC_PAPER", "LANG"})
    if (auto r = region_from_env(name)) return r;
#ifdef __APPLE__
  if (auto out = system::capture_output({"defaults", "read", "-g", "AppleLocale"}))
    return region_from_locale(trim_ws(lossy_utf8(*out)));
#endif
  return std::nullopt;
}

}  // namespace

std::string_view device_prefix() {
#ifdef __APPLE__
  return "Mac";
#else
  return "Linux";
#endif
}

std::string random_suffix() {
  std::string out;
  for (int i = 0; i < 3; ++i) {
    std::uint32_t k = 0;
    if (!os_random_below(kAlphabet.size(), k)) {
      // getrandom does not fail on a working kernel; a name is still better than none.
      std::random_device rd;
      // k stays below the alphabet size on both paths, so the index is always in range.
      k = std::uniform_int_distribution<std::uint32_t>(0, kAlphabet.size() - 1)(rd);
    }
    out.push_back(kAlphabet[k]);
  }
  return out;
}

std::string generate_device_name() {
  return fmt::format("{}-Quillmere-{}", device_prefix(), random_suffix());
}

std::optional<std::string> region_from_locale(std::string_view locale) {
  // The encoding and modifier are dropped first: en_US.UTF-8@euro becomes en_US.
  if (const auto cut = locale.find_first_of("@."); cut != std::string_view::npos)
    locale = locale.substr(0, cut);
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= locale.size(); ++i) {
    if (i == locale.size() || locale[i] == '_' || locale[i] == '-') {
      parts.push_back(locale.substr(start, i - start));
      start = i + 1;
    }
  }
  if (parts.size() < 2) return std::nullopt;
  // Scans from the last part back to the second, never the first (the language): zh-Hant-TW splits
  // into zh, Hant, TW and yields TW, de_de yields DE, and C has one part and yields nothing.
  for (std::size_t i = parts.size() - 1; i >= 1; --i) {
    const auto p = parts[i];
    if (p.size() == 2 && is_ascii_alpha(p[0]) && is_ascii_alpha(p[1])) {
      std::string r(p);
      for (char& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      return r;
    }
  }
  return std::nullopt;
}

const std::optional<std::string>& region() {
  // Looked up once per process, without races across threads; later changes to the environment are
  // not seen.
  static std::once_flag once;
  static std::optional<std::string> value;
  std::call_once(once, [] { value = lookup_region(); });
  return value;
}

bool use_letter(std::string_view paper_size, const std::optional<std::string>& region) {
  // An explicit paper size wins; otherwise the region decides, and an unknown region means A4.
  if (paper_size == "letter") return true;
  if (paper_size == "a4") return false;
  if (!region) return false;
  return *region == "US" || *region == "CA" || *region == "MX" || *region == "PH";
}

std::string utc_date(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  // Days since 1970-01-01, shifted to an era count starting 0000-03-01 (146,097-day eras), so
  // that the leap day falls at the end of each counted year.
  const std::int64_t z = seconds / 86'400 + 719'468;
  const std::int64_t era = z / 146'097;
  const std::int64_t doe = z - era * 146'097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months are counted from March, 153 days to every 5 months. Epoch 0 gives z = 719,468, era 4,
  // doe 135,080, yoe 369, doy 306 and mp 10, so the day is 1, the month is 1 and the year is 369 +
  // 1600 + 1 = 1970.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return fmt::format("{:04}-{:02}-{:02}", year, month, day);
}

std::string local_date() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  // When the local time cannot be computed, the UTC date is used instead.
  if (now < 0 || localtime_r(&now, &tm) == nullptr) return utc_date(now);
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

}  // namespace quillmere::desktop
