// What a refusal says about when to ask again, and what an answer says about the pace the service keeps.
// Read from the standard headers: Retry-After (delta-seconds or an HTTP-date), the structured RateLimit and
// RateLimit-Policy fields, and the older RateLimit-Reset / RateLimit-Remaining and X-RateLimit-Reset.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamlo::pace {

// Header names in lower case, as the HTTP client gives them.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// No service wait is taken at its word beyond this: a bogus date or a reset hours away must not park a run
// that a person would rather see fail and restart.
inline constexpr std::chrono::minutes kMaxServiceWait{5};

struct RetryHint {
  // How long the service asked callers to hold off, capped at kMaxServiceWait; nothing when it did not say.
  std::optional<std::chrono::nanoseconds> wait;
  // The sustained rate its policy grants, requests per second; nothing when it did not say.
  std::optional<double> ratePerSecond;
  // The answer itself says the quota is spent (remaining 0), so the next call would be refused.
  bool exhausted = false;
};

// Retry-After's value: whole seconds, or an IMF-fixdate / RFC 850 / asctime date taken against `now` (a date
// already past is no wait). Anything else is no hint.
std::optional<std::chrono::nanoseconds> parseRetryAfter(std::string_view value,
                                                        std::chrono::system_clock::time_point now);

// The wait, in this order of trust: Retry-After; RateLimit's "t"; RateLimit-Reset; X-RateLimit-Reset (seconds,
// or a Unix time when it is larger than any sane delay). The rate: the smallest quota / window of
// RateLimit-Policy. `exhausted`: RateLimit's "r" or RateLimit-Remaining is 0.
RetryHint readRetryHint(const HeaderList& headers, std::chrono::system_clock::time_point now);

}  // namespace tamlo::pace
