/*
 * Tests the helpers that compare an expiry instant with the current time: whole days left, the
 * rule that more than seven days must remain, the expiry test, and the three UTC date formats.
 * Every case is built as an offset from one fixed expiry.
 */
#include "cmd_auth/validity.h"

#include <gtest/gtest.h>

namespace tamlo::auth {
namespace {

using namespace std::chrono;

const sys_seconds kExpiry = sys_days{2026y / October / 14} + 13h + 5min + 9s;

// Rounding toward zero gives 89 days for 89d23h59m. After expiry, anything short of a full day
// still reads 0, and exactly one day past the end reads -1.
TEST(WholeDaysLeft, TruncatesTowardZero) {
  const struct {
    // A positive value puts now before expiry, so kExpiry - before is the current time passed to
    // the helper.
    Clock::duration before;  // how long before expiry "now" is; negative after it
    int64_t days;
  } cases[] = {
      {days(89) + 23h + 59min, 89},
      {days(89), 89},
      {days(89) - 1s, 88},
      {10h, 0},
      {-10h, 0},  // expired less than a day ago: still 0
      {-days(1) + 1s, 0},
      {-days(1), -1},
      {-days(3) - 5h, -3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wholeDaysLeft(kExpiry, kExpiry - c.before), c.days) << duration_cast<seconds>(c.before).count();
  }
}

// The 23:59:59 on the end date is truncated away, so the result equals the plain day difference
// between the two dates.
TEST(WholeDaysLeft, FarFutureDoesNotOverflow) {
  const sys_seconds end = sys_days{9999y / December / 31} + 23h + 59min + 59s;
  const sys_seconds now = sys_days{2026y / January / 1};
  EXPECT_EQ(wholeDaysLeft(end, now), (sys_days{9999y / December / 31} - sys_days{2026y / January / 1}).count());
}

// The bound is exclusive: exactly seven days left is not current, and one microsecond more is.
TEST(IsCurrent, NeedsMoreThanSevenDays) {
  EXPECT_TRUE(isCurrent(kExpiry, kExpiry - days(7) - 1us));
  EXPECT_FALSE(isCurrent(kExpiry, kExpiry - days(7)));
  EXPECT_FALSE(isCurrent(kExpiry, kExpiry - days(6)));
  EXPECT_FALSE(isCurrent(kExpiry, kExpiry + 1s));
  EXPECT_TRUE(isCurrent(kExpiry, kExpiry - days(30)));
}

// The expiry instant itself is not yet expired.
TEST(HasExpired, OnlyAfterTheEnd) {
  EXPECT_FALSE(hasExpired(kExpiry, kExpiry - 1s));
  EXPECT_FALSE(hasExpired(kExpiry, kExpiry));
  EXPECT_TRUE(hasExpired(kExpiry, kExpiry + 1us));
}

// The long form does not zero-pad the day ("March 2"), while the short and RFC 3339 forms do.
TEST(Dates, LongShortAndRfc3339InUtc) {
  EXPECT_EQ(longDate(kExpiry), "October 14, 2026");
  EXPECT_EQ(shortDate(kExpiry), "2026-10-14");
  EXPECT_EQ(rfc3339(kExpiry), "2026-10-14T13:05:09Z");

  const sys_seconds early = sys_days{2027y / March / 2};
  EXPECT_EQ(longDate(early), "March 2, 2027");
  EXPECT_EQ(shortDate(early), "2027-03-02");
  EXPECT_EQ(rfc3339(early), "2027-03-02T00:00:00Z");

  const sys_seconds last = sys_days{9999y / December / 31} + 23h + 59min + 59s;
  EXPECT_EQ(longDate(last), "December 31, 9999");
  EXPECT_EQ(rfc3339(last), "9999-12-31T23:59:59Z");
}

}  // namespace
}  // namespace tamlo::auth
