#include "text/no_color.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>

namespace tamlo {
namespace {

TEST(NoColor, EscapesAreDroppedEvenWhenSplitAcrossWrites) {
  std::ostringstream sink;
  EscapeStripBuffer strip(sink.rdbuf());
  std::ostream err(&strip);
  err << "\033[32m✓ done\033[0m\n";
  err << "\r\033[K\033[1mhead" << '\033' << "[3"
      << "A"
      << "tail\033";
  err << "[0m end\n";
  err.flush();
  EXPECT_EQ(sink.str(), "✓ done\n\rheadtail end\n");
}

TEST(NoColor, OnlyANonEmptyValueCounts) {
  ::unsetenv("NO_COLOR");
  EXPECT_FALSE(noColorRequested());
  ::setenv("NO_COLOR", "", 1);
  EXPECT_FALSE(noColorRequested());
  ::setenv("NO_COLOR", "1", 1);
  EXPECT_TRUE(noColorRequested());
  ::unsetenv("NO_COLOR");
}

}  // namespace
}  // namespace tamlo
