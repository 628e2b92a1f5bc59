// How the program talks about a certificate's end of validity: whole days left, the renewal threshold,
// and the dates people and scripts see. Dates are always in UTC, the certificate's own time zone.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tamlo::auth {

using Clock = std::chrono::system_clock;

// The time from `now` to `notAfter` in whole days, truncated toward zero: negative only once a full day
// has passed since expiry.
int64_t wholeDaysLeft(std::chrono::sys_seconds notAfter, Clock::time_point now);

// A stored certificate is kept while more than seven days (604,800 seconds) of it are left.
bool isCurrent(std::chrono::sys_seconds notAfter, Clock::time_point now);

// The end of validity has passed.
bool hasExpired(std::chrono::sys_seconds notAfter, Clock::time_point now);

// "October 14, 2026"
std::string longDate(std::chrono::sys_seconds t);
// "2026-10-14"
std::string shortDate(std::chrono::sys_seconds t);
// "2026-10-14T00:00:00Z"
std::string rfc3339(std::chrono::sys_seconds t);

}  // namespace tamlo::auth
