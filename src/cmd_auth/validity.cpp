/*
 * Measures a certificate's remaining validity and formats its end date in UTC. The three checks
 * compare against untilExpiry, which turns `now` into microseconds so that fractions of a second
 * count. The three formats go through civil, which splits a second-resolution time into a calendar
 * date and the second of that day.
 */
#include "cmd_auth/validity.h"

#include <array>
#include <cstdio>

namespace tamlo::auth {

namespace {

using std::chrono::microseconds;

// Microseconds: fine enough for the present moment and wide enough for any year a certificate can hold.
microseconds untilExpiry(std::chrono::sys_seconds notAfter, Clock::time_point now) {
  return std::chrono::duration_cast<microseconds>(notAfter - std::chrono::time_point_cast<microseconds>(now));
}

constexpr std::array<const char*, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                                 "July",    "August",   "September", "October", "November", "December"};

struct Civil {
  int year;
  unsigned month;
  unsigned day;
  long long secondOfDay;
};

Civil civil(std::chrono::sys_seconds t) {
  using namespace std::chrono;
  // floor rather than truncation, so a time before 1970 falls on its own day and secondOfDay stays
  // within 0..86399.
  const sys_days date = floor<days>(t);
  const year_month_day ymd{date};
  return Civil{static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
               (t - date).count()};
}

}  // namespace

int64_t wholeDaysLeft(std::chrono::sys_seconds notAfter, Clock::time_point now) {
  constexpr int64_t kMicrosPerDay = int64_t{86400} * 1000000;
  // 1.5 days left (129600000000 µs) gives 1; half a day past expiry gives 0, not -1.
  return untilExpiry(notAfter, now).count() / kMicrosPerDay;  // integer division truncates toward zero
}

bool isCurrent(std::chrono::sys_seconds notAfter, Clock::time_point now) {
  // The comparison is strict: exactly seven days left is no longer current.
  return untilExpiry(notAfter, now) > std::chrono::seconds(604800);
}

bool hasExpired(std::chrono::sys_seconds notAfter, Clock::time_point now) {
  // At the exact moment of notAfter nothing is left, and that is not yet expired.
  return untilExpiry(notAfter, now) < microseconds::zero();
}

std::string longDate(std::chrono::sys_seconds t) {
  const Civil c = civil(t);
  char buf[48];
  // Month 1..12 indexes kMonths at 0..11.
  std::snprintf(buf, sizeof buf, "%s %u, %04d", kMonths[c.month - 1], c.day, c.year);
  return buf;
}

std::string shortDate(std::chrono::sys_seconds t) {
  const Civil c = civil(t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", c.year, c.month, c.day);
  return buf;
}

std::string rfc3339(std::chrono::sys_seconds t) {
  const Civil c = civil(t);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lldZ", c.year, c.month, c.day, c.secondOfDay / 3600,
                c.secondOfDay / 60 % 60, c.secondOfDay % 60);
  return buf;
}

}  // namespace tamlo::auth
