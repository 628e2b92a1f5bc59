#include "text/pad.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Pad, CodePointCount) {
  const struct {
    std::string in;
    std::size_t want;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"café", 4},
      {"中文", 2},
      {"😀!", 2},
      {"\xff\xfe", 2},  // each invalid byte counts once
      {"\xe2\x82"
       "a",
       3},  // truncated sequence: two bytes, two characters
  };
  for (const auto& c : cases) EXPECT_EQ(tamlo::codePointCount(c.in), c.want) << c.in;
}

TEST(Pad, PadRight) {
  const struct {
    std::string in;
    std::size_t width;
    std::string want;
  } cases[] = {
      {"", 3, "   "},        {"ab", 5, "ab   "},        {"café", 6, "café  "},
      {"中文", 4, "中文  "}, {"toolong", 3, "toolong"}, {"exact", 5, "exact"},
  };
  for (const auto& c : cases) EXPECT_EQ(tamlo::padRight(c.in, c.width), c.want) << c.in;
}

}  // namespace
