#pragma once
// Calendar dates as printed on the paper page: "YYYY-MM-DD".

#include <cstdint>
#include <string>

namespace quillmere {

// Today's date in the local time zone; in UTC when the local time cannot be worked out. A clock
// before 1970 counts as 1970-01-01.
std::string local_date();

// The UTC date of a moment given as seconds since 1970-01-01 (proleptic Gregorian calendar);
// moments before 1970 give 1970-01-01.
std::string utc_date(std::int64_t unix_seconds);

}  // namespace quillmere
