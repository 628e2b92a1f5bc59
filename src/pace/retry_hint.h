// What a refusal says about when to ask again, and what an answer says about the pace the service keeps.
// Read from the standard headers: Retry-After (delta-seconds or an HTTP-date), the structured RateLimit and
// RateLimit-Policy fields, and the older RateLimit-Reset / RateLimit-Remaining and X-RateLimit-Reset; from a
// gRPC call's metadata, the same fields and gRPC's own pushback.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamlo::pace {

// Header names in lower case, as the HTTP client gives them (and gRPC metadata keys always are).
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// No service wait is taken at its word beyond this: a bogus date or a reset hours away must not park a run
// that a person would rather see fail and restart.
inline constexpr std::chrono::minutes kMaxServiceWait{5};

// The ladder a call turned away for now climbs: at most this many attempts in all, waiting 2, 4, 8 and 16 s
// after the first four.
inline constexpr int kRetryAttempts = 5;

// The wait after failed attempt `attempt` (from 1): the ladder's step, or the service's wait when that is
// longer (already capped at kMaxServiceWait where it was read).
std::chrono::nanoseconds retryWait(int attempt, std::optional<std::chrono::nanoseconds> serviceWait);

struct RetryHint {
  // How long the service asked callers to hold off, capped at kMaxServiceWait; nothing when it did not say.
  std::optional<std::chrono::nanoseconds> wait;
  // The sustained rate its policy grants, requests per second; nothing when it did not say.
  std::optional<double> ratePerSecond;
  // The answer itself says the quota is spent (remaining 0), so the next call would be refused.
  bool exhausted = false;
  // The service asked not to be called again for this request at all (a gRPC pushback that is negative or
  // not a number).
  bool retryRefused = false;
};

// Retry-After's value: whole seconds, or an IMF-fixdate / RFC 850 / asctime date taken against `now` (a date
// already past is no wait). Anything else is no hint.
std::optional<std::chrono::nanoseconds> parseRetryAfter(std::string_view value,
                                                        std::chrono::system_clock::time_point now);

// The wait, in this order of trust: Retry-After; RateLimit's "t"; RateLimit-Reset; X-RateLimit-Reset (seconds,
// or a Unix time when it is larger than any sane delay). The rate: the smallest quota / window of
// RateLimit-Policy. `exhausted`: RateLimit's "r" or RateLimit-Remaining is 0.
RetryHint readRetryHint(const HeaderList& headers, std::chrono::system_clock::time_point now);

// gRPC's "grpc-retry-pushback-ms": a wait in whole milliseconds, capped at kMaxServiceWait. Nothing when the
// value is negative or not a number, which gRPC's retry design reads as "do not retry".
std::optional<std::chrono::nanoseconds> parseRetryPushback(std::string_view value);

// The hint of a gRPC call, from its trailers and initial metadata: what readRetryHint reads, except that a
// pushback, where present, is the wait before any other field (or, unreadable, refuses the retry).
RetryHint readGrpcRetryHint(const HeaderList& metadata, std::chrono::system_clock::time_point now);

}  // namespace tamlo::pace
