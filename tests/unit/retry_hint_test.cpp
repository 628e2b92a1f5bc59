/*
 * Checks the helpers that turn a service's retry and rate-limit headers into a wait.
 * parseRetryAfter reads a Retry-After value as seconds or as a date measured from a given now.
 * readRetryHint merges several header families into a RetryHint with a wait, a per-second rate and
 * an exhausted flag. retryWait weighs a doubling ladder against the service's wait, and the gRPC
 * pair reads a millisecond pushback ahead of every other hint. Every date case is measured against
 * the fixed kNow, so results never depend on the real clock.
 */
#include "pace/retry_hint.h"

#include <gtest/gtest.h>

#include <string>

namespace tamlo::pace {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;
using std::chrono::system_clock;

// 2026-12-17T07:00:00Z, a Thursday.
const system_clock::time_point kNow = system_clock::from_time_t(1797490800);

// The cases expect whole non-negative seconds capped at five minutes, so both 301 and a number too
// large for any integer give the cap. All three date forms (comma, dashed with a two-digit year,
// and asctime-style) are measured from kNow, and a date already past gives zero rather than
// nothing. A zone other than GMT, a day 32 or an unknown month gives nullopt, as do fractions and
// signs.
TEST(ParseRetryAfter, ReadsSecondsAndTheThreeDateForms) {
  const std::pair<std::string, std::optional<nanoseconds>> cases[] = {
      {"5", 5s},
      {" 120 ", 120s},
      {"0", 0s},
      {"300", 300s},
      {"301", std::chrono::minutes(5)},
      {"99999999999999999999999", std::chrono::minutes(5)},
      {"Thu, 17 Dec 2026 07:00:07 GMT", 7s},
      {"Thursday, 17-Dec-26 07:01:00 GMT", 60s},
      {"Thu Dec 17 07:00:02 2026", 2s},
      {"Thu Dec  7 07:00:02 2026", 0s},  // already past
      {"Thu, 17 Dec 2026 09:00:00 GMT", std::chrono::minutes(5)},
      {"", std::nullopt},
      {"soon", std::nullopt},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"Thu, 17 Dec 2026 07:00:07 CET", std::nullopt},
      {"Thu, 32 Dec 2026 07:00:07 GMT", std::nullopt},
      {"Thu, 17 Dex 2026 07:00:07 GMT", std::nullopt},
  };
  // Streaming the value names the failing input in the test output.
  for (const auto& [value, want] : cases) EXPECT_EQ(parseRetryAfter(value, kNow), want) << value;
}

// One readRetryHint case: the headers given, then the wait, the rate in requests per second and
// the exhausted flag expected back.
struct HintCase {
  HeaderList headers;
  std::optional<nanoseconds> wait;
  std::optional<double> rate;
  bool exhausted;
};

// Retry-After wins over the ratelimit field's t, and when it does not parse, ratelimit-reset is
// used instead. r=0 or ratelimit-remaining 0 sets exhausted, but a reset alone does not. An
// x-ratelimit-reset of 1797490830 is read as an absolute Unix time, 30 seconds after kNow. Among
// policies the slowest wins: 100 per 60 s is about 1.67 per second and 1000 per 86400 s is about
// 0.0116, so the daily one is taken. A policy without w counts as a one-second window, and q=0
// yields no rate.
TEST(ReadRetryHint, TakesTheWaitInOrderOfTrustAndTheSlowestPolicy) {
  const HintCase cases[] = {
      {{}, std::nullopt, std::nullopt, false},
      {{{"retry-after", "3"}, {"ratelimit", "\"default\";r=0;t=12"}}, 3s, std::nullopt, true},
      {{{"ratelimit", "\"default\";r=0;t=12"}}, 12s, std::nullopt, true},
      {{{"ratelimit", "\"default\";r=7;t=12"}}, 12s, std::nullopt, false},
      {{{"ratelimit-remaining", "0"}, {"ratelimit-reset", "4"}}, 4s, std::nullopt, true},
      {{{"x-ratelimit-reset", "9"}}, 9s, std::nullopt, false},
      {{{"x-ratelimit-reset", "1797490830"}}, 30s, std::nullopt, false},
      {{{"retry-after", "garbage"}, {"ratelimit-reset", "6"}}, 6s, std::nullopt, false},
      {{{"ratelimit-policy", "\"burst\";q=100;w=60, \"daily\";q=1000;w=86400"}}, std::nullopt, 1000.0 / 86400, false},
      {{{"ratelimit-policy", "10;w=1"}}, std::nullopt, 10.0, false},
      {{{"ratelimit-policy", "\"default\";q=50"}}, std::nullopt, 50.0, false},
      {{{"ratelimit-policy", "\"x\";q=0;w=1"}}, std::nullopt, std::nullopt, false},
  };
  for (const HintCase& c : cases) {
    const RetryHint hint = readRetryHint(c.headers, kNow);
    std::string names;
    // Every header is joined into one string so that a failure shows which case broke.
    for (const auto& [name, value] : c.headers) names += name + ": " + value + "; ";
    EXPECT_EQ(hint.wait, c.wait) << names;
    // ASSERT ends the test on a mismatch, so the dereference below never reads an empty optional.
    ASSERT_EQ(hint.ratePerSecond.has_value(), c.rate.has_value()) << names;
    if (c.rate) {
      // The expected rates come from division, so they are compared within a few ULPs rather than
      // exactly.
      EXPECT_DOUBLE_EQ(*hint.ratePerSecond, *c.rate) << names;
    }
    EXPECT_EQ(hint.exhausted, c.exhausted) << names;
  }
}

// The ladder doubles from 2 s per attempt, giving 2, 4, 8 and 16 s for attempts 1 to 4. The
// service's wait is used only when it is longer: 1500 ms loses to 8 s, while 2500 ms beats 2 s.
TEST(RetryWait, TheLadderStepOrTheServiceWaitWhenLonger) {
  using std::chrono::milliseconds;
  EXPECT_EQ(retryWait(1, std::nullopt), 2s);
  EXPECT_EQ(retryWait(2, std::nullopt), 4s);
  EXPECT_EQ(retryWait(3, 1500ms), 8s);
  EXPECT_EQ(retryWait(4, std::nullopt), 16s);
  EXPECT_EQ(retryWait(1, 2500ms), 2500ms);
  EXPECT_EQ(retryWait(4, std::chrono::minutes(5)), std::chrono::minutes(5));
}

// Only plain digits in milliseconds are accepted, capped at five minutes: 299999 passes through
// and 300000 is the cap itself. Any sign, even -0, and any fraction or exponent is refused.
TEST(ParseRetryPushback, ReadsWholeMillisecondsAndRefusesTheRest) {
  using std::chrono::milliseconds;
  const std::pair<std::string, std::optional<nanoseconds>> cases[] = {
      {"0", 0ms},
      {"300", 300ms},
      {" 1500 ", 1500ms},
      {"299999", 299999ms},
      {"300000", std::chrono::minutes(5)},
      {"99999999999999999999999", std::chrono::minutes(5)},
      {"-1", std::nullopt},
      {"-0", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {"", std::nullopt},
      {"soon", std::nullopt},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(parseRetryPushback(value), want) << value;
}

// Like HintCase, with retryRefused in place of a rate.
struct GrpcHintCase {
  HeaderList metadata;
  std::optional<nanoseconds> wait;
  bool retryRefused;
  bool exhausted;
};

// A negative pushback refuses the retry and gives no wait. An unreadable pushback also sets
// retryRefused but still lets Retry-After supply the wait. With two pushback entries, the first
// decides even when the second would refuse.
TEST(ReadGrpcRetryHint, ThePushbackComesBeforeEveryOtherWait) {
  using std::chrono::milliseconds;
  const GrpcHintCase cases[] = {
      {{}, std::nullopt, false, false},
      {{{"grpc-retry-pushback-ms", "1500"}}, 1500ms, false, false},
      {{{"grpc-retry-pushback-ms", "250"}, {"retry-after", "9"}}, 250ms, false, false},
      {{{"x-ratelimit-reset", "4"}, {"grpc-retry-pushback-ms", "700"}}, 700ms, false, false},
      {{{"grpc-retry-pushback-ms", "-1"}}, std::nullopt, true, false},
      {{{"grpc-retry-pushback-ms", "later"}, {"retry-after", "3"}}, 3s, true, false},
      {{{"ratelimit-remaining", "0"}, {"ratelimit-reset", "2"}}, 2s, false, true},
      {{{"grpc-retry-pushback-ms", "100"}, {"grpc-retry-pushback-ms", "-1"}}, 100ms, false, false},  // the first
  };
  for (const GrpcHintCase& c : cases) {
    const RetryHint hint = readGrpcRetryHint(c.metadata, kNow);
    std::string names;
    for (const auto& [name, value] : c.metadata) names += name + ": " + value + "; ";
    EXPECT_EQ(hint.wait, c.wait) << names;
    EXPECT_EQ(hint.retryRefused, c.retryRefused) << names;
    EXPECT_EQ(hint.exhausted, c.exhausted) << names;
  }
}

}  // namespace
}  // namespace tamlo::pace
