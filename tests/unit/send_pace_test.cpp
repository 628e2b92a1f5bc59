#include "pace/send_pace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

namespace tamlo::pace {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// A clock moved by hand: a sleep moves it to the moment slept until, and is recorded.
class MovedClock {
 public:
  PaceClock clock() {
    return PaceClock{
        .now =
            [this] {
              std::lock_guard lock(mutex_);
              return now_;
            },
        .sleepUntil =
            [this](TimePoint at) {
              std::lock_guard lock(mutex_);
              sleeps_.push_back(at);
              now_ = std::max(now_, at);
            },
    };
  }
  void advance(nanoseconds d) {
    std::lock_guard lock(mutex_);
    now_ += d;
  }
  TimePoint now() {
    std::lock_guard lock(mutex_);
    return now_;
  }
  std::vector<TimePoint> sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  std::mutex mutex_;
  TimePoint now_{1000s};
  std::vector<TimePoint> sleeps_;
};

TEST(SendPace, HoldsNobodyBackUntilARefusal) {
  MovedClock moved;
  SendPace pace(moved.clock());
  for (int i = 0; i < 100; ++i) {
    const TimePoint sent = pace.acquire();
    EXPECT_EQ(sent, moved.now());
    pace.accepted(sent);
  }
  EXPECT_TRUE(moved.sleeps().empty());
  EXPECT_EQ(pace.rateAt(moved.now()), 0);
}

TEST(SendPace, ARefusalHoldsEveryCallerUntilTheServiceTime) {
  MovedClock moved;
  SendPace pace(moved.clock());
  const TimePoint first = pace.acquire();
  const TimePoint second = pace.acquire();
  moved.advance(20ms);
  pace.refused(first, 1s);
  const TimePoint resume = moved.now() + 1s;
  EXPECT_EQ(pace.pausedUntil(), resume);
  // The second request was sent before the refusal came back: same overload, the pause only grows.
  moved.advance(10ms);
  pace.refused(second, 3s);
  EXPECT_EQ(pace.pausedUntil(), moved.now() + 3s);
  const double probing = pace.rateAt(pace.pausedUntil());
  EXPECT_EQ(probing, 1.0);  // nothing was accepted in the second before: the probe starts from one a second
  EXPECT_GE(pace.acquire(), pace.pausedUntil());
  // A shorter pause asked for later never shortens the one in force.
  pace.pauseFor(1ms);
  EXPECT_GE(pace.pausedUntil(), moved.now());
}

TEST(SendPace, AnExhaustedQuotaPausesWithoutLearning) {
  MovedClock moved;
  SendPace pace(moved.clock());
  pace.pauseFor(2s);
  const TimePoint until = moved.now() + 2s;
  EXPECT_EQ(pace.acquire(), until);
  EXPECT_EQ(moved.sleeps(), std::vector<TimePoint>{until});
  EXPECT_EQ(pace.rateAt(moved.now()), 0);
}

TEST(SendPace, APublishedRateSpacesTheRequests) {
  MovedClock moved;
  SendPace pace(moved.clock());
  pace.limitTo(20);
  const TimePoint start = moved.now();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(pace.acquire(), start + i * 50ms);
}

// A token bucket like the service's: `rate` tokens a second, at most `burst` saved up.
struct Bucket {
  double rate;
  double burst;
  double tokens;
  TimePoint last;
  bool take(TimePoint at) {
    tokens = std::min(burst, tokens + std::chrono::duration<double>(at - last).count() * rate);
    last = at;
    if (tokens < 1) return false;
    tokens -= 1;
    return true;
  }
};

TEST(SendPace, LearnsTheRateATokenBucketSustains) {
  for (const double limit : {5.0, 50.0, 400.0}) {
    MovedClock moved;
    SendPace pace(moved.clock());
    Bucket bucket{limit, 10, 10, moved.now()};
    const TimePoint start = moved.now();
    const TimePoint settled = start + 20s;
    int refusedLate = 0;
    int acceptedLate = 0;
    int sentLate = 0;
    while (moved.now() < start + 60s) {
      const TimePoint sent = pace.acquire();
      const bool taken = bucket.take(sent);
      moved.advance(1ms);  // the answer's way back
      if (taken) {
        pace.accepted(sent);
      } else {
        pace.refused(sent, 1s);
      }
      if (sent >= settled) {
        ++sentLate;
        acceptedLate += taken ? 1 : 0;
        refusedLate += taken ? 0 : 1;
      }
    }
    // Once learned, the pace uses at least 90% of the limit with at most 5% of its requests refused.
    EXPECT_GE(acceptedLate, 0.9 * limit * 40) << limit;
    EXPECT_LE(refusedLate, 0.05 * sentLate) << limit;
  }
}

// Sends through `bucket` until the pace holds a learned rate after its probe (the second refusal), and
// gives the moment that refusal's pause ends.
TimePoint learnAgainst(SendPace& pace, MovedClock& moved, Bucket& bucket) {
  int refusals = 0;
  TimePoint last{};
  while (refusals < 2) {
    const TimePoint sent = pace.acquire();
    const bool taken = bucket.take(sent);
    moved.advance(1ms);
    if (taken) {
      pace.accepted(sent);
    } else {
      // Requests of one overload count once; here they go one at a time.
      if (sent > last) ++refusals;
      last = moved.now();
      pace.refused(sent, 1s);
    }
  }
  return pace.pausedUntil();
}

// A refusal right after a pause leaves no span long enough to measure the rate; the pace learned before
// gives way by a tenth at most instead of falling to what the short span suggests.
TEST(SendPace, ARefusalRightAfterAPauseCutsTheLearnedPaceByATenthAtMost) {
  MovedClock moved;
  SendPace pace(moved.clock());
  Bucket bucket{50, 10, 10, moved.now()};
  const TimePoint resume = learnAgainst(pace, moved, bucket);
  const double learned = pace.rateAt(resume);
  ASSERT_GT(learned, 45);
  const TimePoint sent = pace.acquire();
  moved.advance(1ms);
  pace.refused(sent, 1s);
  EXPECT_GE(pace.rateAt(pace.pausedUntil()), 0.9 * learned - 0.01);
  EXPECT_LT(pace.rateAt(pace.pausedUntil()), learned);
}

TEST(SendPace, CallersOnSeveralThreadsGetSlotsOneIntervalApart) {
  MovedClock moved;
  SendPace pace(moved.clock());
  pace.limitTo(100);
  constexpr int kThreads = 8;
  constexpr int kEach = 25;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&pace] {
        for (int i = 0; i < kEach; ++i) pace.acquire();
      });
    }
  }
  std::vector<TimePoint> slots = moved.sleeps();
  std::sort(slots.begin(), slots.end());
  // Every caller but the first waited for a slot of its own.
  ASSERT_EQ(slots.size(), static_cast<size_t>(kThreads * kEach - 1));
  for (size_t i = 1; i < slots.size(); ++i) EXPECT_GE(slots[i] - slots[i - 1], 10ms) << i;
}

}  // namespace
}  // namespace tamlo::pace
