#include "resumable/save_schedule.h"

#include <gtest/gtest.h>

namespace tamlo::resumable {
namespace {

using std::chrono::milliseconds;

TEST(SaveSchedule, FirstSaveIsDueThenWaitsTwentyTimesTheLastSaveCost) {
  SaveSchedule schedule;
  const SaveSchedule::Clock::time_point t0{};
  EXPECT_TRUE(schedule.due(t0));

  // A 5 ms save: the next is due 100 ms after it ended, not before.
  schedule.saved(t0, t0 + milliseconds(5));
  EXPECT_FALSE(schedule.due(t0 + milliseconds(5)));
  EXPECT_FALSE(schedule.due(t0 + milliseconds(104)));
  EXPECT_TRUE(schedule.due(t0 + milliseconds(105)));

  // The interval follows the latest save's cost, up or down.
  schedule.saved(t0 + milliseconds(200), t0 + milliseconds(300));
  EXPECT_FALSE(schedule.due(t0 + milliseconds(2299)));
  EXPECT_TRUE(schedule.due(t0 + milliseconds(2300)));
  schedule.saved(t0 + milliseconds(3000), t0 + milliseconds(3000));
  EXPECT_TRUE(schedule.due(t0 + milliseconds(3000)));
}

}  // namespace
}  // namespace tamlo::resumable
