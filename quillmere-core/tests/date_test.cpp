#include "quillmere/date.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using quillmere::local_date;
using quillmere::utc_date;

TEST(UtcDate, ProlepticGregorianCalendar) {
  struct Case {
    std::int64_t secs;
    const char* date;
  };
  const Case cases[] = {
      {0, "1970-01-01"},
      {-1, "1970-01-01"},  // before 1970 counts as 1970-01-01
      {-86'400 * 400LL, "1970-01-01"},
      {86'399, "1970-01-01"},
      {86'400, "1970-01-02"},
      {946'684'799, "1999-12-31"},
      {951'782'400, "2000-02-29"},    // divisible by 400: a leap year
      {4'107'542'399, "2100-02-28"},  // divisible by 100 only: no 29 February
      {4'107'542'400, "2100-03-01"},
      {1'797'119'999, "2026-12-12"},
      {253'402'300'799, "9999-12-31"},
  };
  for (const Case& c : cases) EXPECT_EQ(utc_date(c.secs), c.date) << c.secs;
}

TEST(LocalDate, FollowsTheTimeZone) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  // Fourteen hours ahead of UTC: the local date differs from the UTC one for ten hours a day,
  // and is never behind it.
  ::setenv("TZ", "UTC-14", 1);
  ::tzset();
  const std::time_t before = std::time(nullptr);
  const std::string date = local_date();
  const std::time_t after = std::time(nullptr);
  if (old)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();

  const std::int64_t ahead = 14 * 3600;
  EXPECT_TRUE(date == utc_date(before + ahead) || date == utc_date(after + ahead)) << date;
}
