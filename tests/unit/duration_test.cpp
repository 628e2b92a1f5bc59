#include "text/duration.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

namespace {

using std::chrono::nanoseconds;

TEST(Duration, Format) {
  constexpr int64_t us = 1000, ms = 1000 * us, s = 1000 * ms, m = 60 * s, h = 60 * m;
  const struct {
    int64_t in;
    const char* want;
  } cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {1 * us, "1µs"},
      {1500, "1.5µs"},
      {1234, "1.234µs"},
      {1 * ms, "1ms"},
      {850 * ms, "850ms"},
      {1 * ms + 1, "1.000001ms"},
      {1 * s, "1s"},
      {1500 * ms, "1.5s"},
      {16 * s, "16s"},
      {59 * s + 999999999, "59.999999999s"},
      {2 * m + 3456 * ms, "2m3.456s"},
      {1 * h, "1h0m0s"},
      {1 * h + 1, "1h0m0.000000001s"},
      {100 * h + 2 * m + 3 * s, "100h2m3s"},
      {-1, "-1ns"},
      {-1500 * ms, "-1.5s"},
      {-(2 * m + 3456 * ms), "-2m3.456s"},
      {std::numeric_limits<int64_t>::max(), "2562047h47m16.854775807s"},
      {std::numeric_limits<int64_t>::min(), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(tamlo::formatDuration(nanoseconds(c.in)), c.want) << c.in;
}

TEST(Duration, WholeMillisTruncatesTowardZero) {
  EXPECT_EQ(tamlo::wholeMillis(nanoseconds(1'999'999)), 1);
  EXPECT_EQ(tamlo::wholeMillis(nanoseconds(-1'999'999)), -1);
  EXPECT_EQ(tamlo::wholeMillis(nanoseconds(999'999)), 0);
}

}  // namespace
