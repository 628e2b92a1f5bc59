#include "pace/concurrency_limit.h"

#include <gtest/gtest.h>

namespace tamlo::pace {
namespace {

using namespace std::chrono_literals;

TEST(ConcurrencyLimit, GrowsToItsCeilingWhileAnswersKeepTheirSpeed) {
  ConcurrencyLimit limit(4, 64);
  for (int i = 0; i < 200; ++i) {
    limit.learn(20ms, false);
  }
  EXPECT_EQ(limit.limit(), 64);
}

TEST(ConcurrencyLimit, GivesWayWhenAnswersSlowDownOrAreRefused) {
  ConcurrencyLimit limit(4, 64);
  for (int i = 0; i < 200; ++i) {
    limit.learn(20ms, false);
  }
  // The service queues: answers take ten times the floor, and the limit settles far below the ceiling.
  for (int i = 0; i < 200; ++i) {
    limit.learn(200ms, false);
  }
  const int queued = limit.limit();
  EXPECT_LT(queued, 20);
  limit.learn(20ms, true);
  EXPECT_LT(limit.limit(), queued);
  EXPECT_GE(limit.limit(), 1);
}

// Whatever the answers say, the limit keeps its floor: answers queued behind a pace ten times as long as
// the fastest, and refusals.
TEST(ConcurrencyLimit, KeepsItsLeast) {
  ConcurrencyLimit limit(16, 64, 8);
  limit.learn(20ms, false);
  for (int i = 0; i < 200; ++i) limit.learn(200ms, false);
  EXPECT_EQ(limit.limit(), 8);
  for (int i = 0; i < 20; ++i) limit.learn(20ms, true);
  EXPECT_EQ(limit.limit(), 8);
}

}  // namespace
}  // namespace tamlo::pace
