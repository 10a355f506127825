#include "quillmere/date.hpp"

#include <fmt/format.h>

#include <ctime>

namespace quillmere {

namespace {

std::string ymd(std::int64_t year, unsigned month, unsigned day) {
  return fmt::format("{:04}-{:02}-{:02}", year, month, day);
}

}  // namespace

std::string utc_date(std::int64_t unix_seconds) {
  if (unix_seconds < 0) unix_seconds = 0;
  // Days counted from 0000-03-01 so that the leap day ends each year, in eras of 400 years
  // (146,097 days), which makes the calendar repeat exactly.
  const std::int64_t z = unix_seconds / 86'400 + 719'468;
  const std::int64_t era = z / 146'097;
  const std::int64_t doe = z - era * 146'097;                                        // [0, 146096]
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;  // [0, 399]
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                  // [0, 365]
  const std::int64_t mp = (5 * doy + 2) / 153;                                       // March = 0
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return ymd(year, month, day);
}

std::string local_date() {
  std::time_t now = std::time(nullptr);
  if (now < 0) now = 0;  // also a clock that cannot be read (-1)
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return utc_date(static_cast<std::int64_t>(now));
  return ymd(std::int64_t{local.tm_year} + 1900, static_cast<unsigned>(local.tm_mon + 1),
             static_cast<unsigned>(local.tm_mday));
}

}  // namespace quillmere
