// How the poster honours what a refusal says: its own wait, and the pause it makes every other document keep.
#include "cmd_answers/batch_poster.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "scripted_batch_calls.h"
#include "test_support.h"

namespace tamlo::answers {
namespace {

using namespace std::chrono_literals;
using scripted::answer;

constexpr const char* kOk = R"({"documents":[{"name":"a"}]})";

net::ApplianceResponse refusal(long status, net::Headers headers) {
  net::ApplianceResponse r = answer(status, "slow down");
  r.headers = std::move(headers);
  return r;
}

source::IngestItem item(const std::string& id) {
  return source::IngestItem{id, id, "tag-" + id, [] { return Result<std::string>(std::string("x")); }};
}

class BatchPosterTest : public ::testing::Test {
 protected:
  // A clock that only moves when the pace sleeps, so the pause it keeps can be read off exactly.
  pace::PaceClock movedClock() {
    return pace::PaceClock{
        .now =
            [this] {
              std::lock_guard lock(clockMutex);
              return now;
            },
        .sleepUntil =
            [this](pace::TimePoint at) {
              std::lock_guard lock(clockMutex);
              paceSleeps.push_back(at - start);
              now = std::max(now, at);
            },
    };
  }

  scripted::ScriptedCalls service;
  const BatchCalls bound = service.calls();  // the poster keeps a reference
  resumable::ProgressMap progress;
  IngestCounters counters;
  std::ostringstream out;
  std::ostringstream err;
  std::mutex clockMutex;
  const pace::TimePoint start{100s};
  pace::TimePoint now = start;
  std::vector<std::chrono::nanoseconds> paceSleeps;
  testing_support::TempDir dir_{"batch_poster_test"};
  testing_support::ScopedCwd cwd_{dir_.path()};
};

TEST_F(BatchPosterTest, TheWaitIsTheLargerOfTheStepAndWhatTheServiceAsked) {
  struct Case {
    net::Headers headers;
    std::chrono::nanoseconds wait;
    std::string shown;
  };
  const Case cases[] = {
      {{{"retry-after", "1"}}, 2s, "2s"},
      {{{"retry-after", "5"}}, 5s, "5s"},
      {{{"retry-after", "86400"}}, 5min, "5m0s"},
      {{{"ratelimit", "\"default\";r=0;t=7"}}, 7s, "7s"},
      {{}, 2s, "2s"},
  };
  for (const Case& c : cases) {
    scripted::ScriptedCalls calls;
    calls.posts = {refusal(429, c.headers), answer(200, kOk)};
    std::ostringstream lines;
    const BatchCalls bound = calls.calls();
    BatchPoster poster(bound, "c", {}, false, progress, counters, Io{out, lines}, movedClock());
    ASSERT_TRUE(poster.post(item("a"), "x"));
    EXPECT_EQ(calls.sleeps, std::vector<std::chrono::nanoseconds>{c.wait}) << c.shown;
    EXPECT_TRUE(lines.str().starts_with("\033[2m  retry 1/5: batch post err=<nil> status=429, waiting " + c.shown +
                                        "\033[0m\n"))
        << lines.str();
  }
}

TEST_F(BatchPosterTest, ARefusalPausesTheOtherDocumentsUntilTheServiceTime) {
  service.posts = {refusal(429, {{"retry-after", "3"}}), answer(200, kOk)};
  BatchPoster poster(bound, "c", {}, true, progress, counters, Io{out, err}, movedClock());
  ASSERT_TRUE(poster.post(item("a"), "x"));
  // The refused document slept its own wait through the ladder's sleep; a document that comes next, on
  // any worker, is held by the pace until three seconds after the refusal.
  EXPECT_EQ(service.sleeps, std::vector<std::chrono::nanoseconds>{3s});
  ASSERT_EQ(paceSleeps, std::vector<std::chrono::nanoseconds>{3s});
  ASSERT_TRUE(poster.post(item("b"), "x"));
  EXPECT_EQ(service.postCount, 3u);
  // After a refusal the documents are paced, and none goes before the pause ends.
  for (const std::chrono::nanoseconds slept : paceSleeps) EXPECT_GE(slept, 3s);
  EXPECT_EQ(err.str(), "");
}

TEST_F(BatchPosterTest, ADocumentKeepsItsOwnFiveAttemptsUnderRepeatedRefusals) {
  service.posts = {refusal(429, {{"retry-after", "1"}})};
  BatchPoster poster(bound, "c", {}, true, progress, counters, Io{out, err}, movedClock());
  ASSERT_TRUE(poster.post(item("a"), "x"));
  EXPECT_EQ(service.postCount, 5u);
  EXPECT_EQ(service.sleeps, (std::vector<std::chrono::nanoseconds>{2s, 4s, 8s, 16s}));
  EXPECT_EQ(err.str(), "\033[2m  skip (edge error 429 persisted after 5 attempts): slow down\033[0m\n");
  EXPECT_FALSE(progress.isDone("a", "tag-a"));
}

// Under --jobs auto the run's hand-out limit follows what the posts teach, and a document waiting out its
// retry is held beside the calls the limit allows, not in place of one.
TEST_F(BatchPosterTest, ADocumentWaitingToRetryDoesNotTakeTheHandOutPlaceOfACall) {
  service.posts = {refusal(429, {{"retry-after", "1"}}), answer(200, kOk)};
  resumable::HandOutLimit handOut(64);
  std::vector<int> limitsWhileWaiting;
  BatchCalls calls = service.calls();
  calls.sleep = [&](std::chrono::nanoseconds) { limitsWhileWaiting.push_back(handOut.limit()); };
  BatchPoster poster(calls, "c", {}, true, progress, counters, Io{out, err}, movedClock());
  poster.findConcurrency(handOut, 64);
  EXPECT_EQ(handOut.limit(), 16);  // where the search starts
  ASSERT_TRUE(poster.post(item("a"), "x"));
  // The refusal cut the 16 calls to 14 (by a tenth, rounded down); the waiting document is the 15th place.
  EXPECT_EQ(limitsWhileWaiting, std::vector<int>{15});
  // Then an answer as fast as the fastest seen lets the calls grow again: 14.4 + 0.2 * sqrt(14.4).
  EXPECT_EQ(handOut.limit(), 15);
  EXPECT_TRUE(progress.isDone("a", "tag-a"));
}

}  // namespace
}  // namespace tamlo::answers
