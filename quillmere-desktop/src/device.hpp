#pragma once
// This computer's identity and the small facts taken from the system: its generated name, the
// locale's region (for the paper size) and the local date.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::desktop {

// "{platform}-Quillmere-{three characters}".
std::string generate_device_name();
// Three characters drawn uniformly from digits and capitals without I, L and O.
std::string random_suffix();
// "Linux" here, "Mac" on macOS.
std::string_view device_prefix();

// The two-letter region of a locale text ("en_US.UTF-8" gives "US"), if it names one.
std::optional<std::string> region_from_locale(std::string_view locale);
// The region of the user's locale, looked up once per run.
const std::optional<std::string>& region();
// Whether the printed page is US Letter (else A4) for a paper_size setting and a region.
bool use_letter(std::string_view paper_size, const std::optional<std::string>& region);

// Today's local date as "YYYY-MM-DD".
std::string local_date();
// The date of a moment in UTC (proleptic Gregorian); moments before 1970 count as 1970-01-01.
std::string utc_date(std::int64_t seconds_since_epoch);

}  // namespace quillmere::desktop
