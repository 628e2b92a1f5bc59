#include "text/terminal_block.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace tamlo {
namespace {

TEST(TerminalBlock, CellsSkipEscapesAndCountWideCharacters) {
  struct Case {
    std::string text;
    std::size_t cells;
  };
  const Case cases[] = {
      {"plain", 5},    {"\r\033[K\033[1mbold\033[0m", 4},
      {"⚡ tamlo", 8},                     // the emoji takes two cells
      {"┃████░░┃", 8},                    // box drawing and blocks take one
      {"日本", 4},     {"e\xcc\x81", 1},  // e and a combining acute accent
      {"\033[3A", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(displayCells(c.text), c.cells) << c.text;
}

TEST(TerminalBlock, LinesAreCutToTheWidthKeepingEveryEscape) {
  const std::string block = "\r\033[K\033[1m⚡ tamlo embed turbo  ./docs  3/9 files\n\r\033[K  ┃██░┃  33.3%\033[0m\n";
  const std::string fitted = fitLines(block, 12);
  EXPECT_EQ(fitted, "\r\033[K\033[1m⚡ tamlo emb\n\r\033[K  ┃██░┃  33.\033[0m\n");
  for (std::size_t start = 0, end; (end = fitted.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_LE(displayCells(fitted.substr(start, end - start)), 12u);
  }
  // A wide character that would straddle the edge is left out whole.
  EXPECT_EQ(fitLines("ab⚡cd\n", 3), "ab\n");
  EXPECT_EQ(fitLines(block, 0), block);
  EXPECT_EQ(fitLines(block, 200), block);
}

TEST(TerminalBlock, AwayFromATerminalEveryDrawIsWrittenAsGiven) {
  std::ostringstream out;
  BlockPainter painter(out, std::chrono::hours(1));
  EXPECT_FALSE(painter.atTerminal());
  painter.draw("", "one\n");
  painter.draw("\033[1A", "two\n");
  painter.flush();
  EXPECT_EQ(out.str(), "one\n\033[1Atwo\n");
}

}  // namespace
}  // namespace tamlo
