#include "resumable/jobs.h"

#include <gtest/gtest.h>

#include <string>

namespace tamlo::resumable {
namespace {

TEST(ParseJobs, TakesANumberInRangeOrAuto) {
  const std::pair<std::string, int> cases[] = {{"1", 1}, {"16", 16}, {"64", 64}, {"auto", kAutoJobs}};
  for (const auto& [text, want] : cases) {
    auto jobs = parseJobs(text);
    ASSERT_TRUE(jobs) << text << ": " << jobs.error();
    EXPECT_EQ(*jobs, want) << text;
  }
}

TEST(ParseJobs, RefusesAnythingElseAsAUsageError) {
  const std::pair<std::string, std::string> cases[] = {
      {"0", "--jobs wants a number from 1 to 64, got 0"},
      {"65", "--jobs wants a number from 1 to 64, got 65"},
      {"Auto", "--jobs wants a number from 1 to 64 or auto, got Auto"},
      {"", "--jobs wants a number from 1 to 64 or auto, got "},
      {"4x", "--jobs wants a number from 1 to 64 or auto, got 4x"},
  };
  for (const auto& [text, message] : cases) {
    auto jobs = parseJobs(text);
    ASSERT_FALSE(jobs) << text;
    EXPECT_EQ(jobs.error(), message);
    EXPECT_EQ(jobs.failure().kind, ErrorKind::Usage);
  }
}

}  // namespace
}  // namespace tamlo::resumable
