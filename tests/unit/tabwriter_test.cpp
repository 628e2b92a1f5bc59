#include "text/tabwriter.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace tamlo {
namespace {

TEST(AlignTabs, Table) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"", ""},
      {"QUERY\tNDCG@K\nabc\t0.5\n", "QUERY  NDCG@K\nabc    0.5\n"},
      // Widths count characters, not bytes.
      {"é…\tx\nabc\ty\n", "é…   x\nabc  y\n"},
      {"中文\tx\nabc\ty\n", "中文   x\nabc  y\n"},
      // A line without a tab ends the column above it.
      {"a\tb\nheading\nlonger\tc\n", "a  b\nheading\nlonger  c\n"},
      {"a\tbb\tc\naaa\tb\tc\n", "a    bb  c\naaa  b   c\n"},
      // A column below a shorter line starts afresh.
      {"a\tb\tc\nlong\td\n", "a     b  c\nlong  d\n"},
      {"\tx\n", "  x\n"},
      {"x\t\n", "x  \n"},
      // Unterminated last line: its text is a cell; a tab right at the end leaves the cell before it last.
      {"ab\tc", "ab  c"},
      {"ab\t", "ab"},
      {"a\tb\nlong", "a  b\nlong"},
      // Vertical tab ends a cell; form feed ends the line and every column.
      {"a\vb\n", "a  b\n"},
      {"a\tb\flong\tc\n", "a  b\nlong  c\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(alignTabs(c.in, 0, 2), c.want) << c.in;
}

TEST(AlignTabs, MinimumWidthIncludesPadding) {
  EXPECT_EQ(alignTabs("a\tb\nabcdef\tc\n", 4, 1), "a      b\nabcdef c\n");
  EXPECT_EQ(alignTabs("a\tb\n", 4, 1), "a   b\n");
}

TEST(TabWriter, HoldsTextUntilFlushed) {
  std::ostringstream out;
  TabWriter table(out, 0, 2);
  table.write("x\t1\n").write("longer\t2\n");
  EXPECT_EQ(out.str(), "");
  table.flush();
  EXPECT_EQ(out.str(), "x       1\nlonger  2\n");
  table.write("y\t3\n");
  table.flush();
  EXPECT_EQ(out.str(), "x       1\nlonger  2\ny  3\n");
}

}  // namespace
}  // namespace tamlo
