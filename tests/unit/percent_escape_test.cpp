#include "text/percent_escape.h"

#include <gtest/gtest.h>

namespace tamlo {
namespace {

TEST(PercentEscape, KeepsOnlyAlnumAndTheGivenSet) {
  EXPECT_EQ(percentEscape("aZ9-_ ~/", "-"), "aZ9-%5F%20%7E%2F");
  EXPECT_EQ(percentEscape(std::string("\0\x7f\xff", 3), ""), "%00%7F%FF");
  // A NUL in the keep set must not let NUL bytes through.
  EXPECT_EQ(percentEscape(std::string("\0", 1), std::string("\0", 1)), "%00");
}

TEST(PercentDecode, FormAndPath) {
  EXPECT_EQ(percentDecode("a+b%2B%2fc", true).value(), "a b+/c");
  EXPECT_EQ(percentDecode("a+b", false).value(), "a+b");
  for (const char* bad : {"%", "%4", "%zz", "ok%g1"}) {
    auto r = percentDecode(bad, true);
    ASSERT_FALSE(r.ok()) << bad;
  }
  EXPECT_EQ(percentDecode("x%zzy", true).error(), "invalid URL escape \"%zz\"");
  EXPECT_EQ(percentDecode("x%4", true).error(), "invalid URL escape \"%4\"");
}

}  // namespace
}  // namespace tamlo
