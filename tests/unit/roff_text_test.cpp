/*
 * Checks the two roff escapers, roffLine for a whole line and roffWord for a single word. Both
 * escape hyphens and backslashes, a leading dot or quote, and non-ASCII characters as \[uXXXX].
 * Only roffLine turns backtick spans into bold, even when the closing backtick is missing.
 */
#include "manual/roff_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tamlo::manual {
namespace {

TEST(RoffText, EscapesWhatRoffWouldReadOtherwise) {
  struct Case {
    std::string text, line, word;
  };
  const Case cases[] = {
      {"plain text", "plain text", "plain text"},
      {"--quiet", "\\-\\-quiet", "\\-\\-quiet"},
      {"C:\\path", "C:\\epath", "C:\\epath"},
      {".tamlo/config.toml", "\\&.tamlo/config.toml", "\\&.tamlo/config.toml"},
      {"'quoted' start", "\\&'quoted' start", "\\&'quoted' start"},
      {"a.b 'c'", "a.b 'c'", "a.b 'c'"},
      {"tamlo-cli — embed ✓", "tamlo\\-cli \\[u2014] embed \\[u2713]", "tamlo\\-cli \\[u2014] embed \\[u2713]"},
      {"use `--dir` here", "use \\fB\\-\\-dir\\fR here", "use `\\-\\-dir` here"},
      {"`unclosed", "\\fBunclosed\\fR", "`unclosed"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(roffLine(c.text), c.line) << c.text;
    EXPECT_EQ(roffWord(c.text), c.word) << c.text;
  }
}

}  // namespace
}  // namespace tamlo::manual
