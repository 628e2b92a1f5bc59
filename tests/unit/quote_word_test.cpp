#include "cmd_completion/quote_word.h"

#include <gtest/gtest.h>

#include <string>

namespace tamlo::completion {
namespace {

TEST(QuoteWord, EachShellReadsTheWordBack) {
  struct Case {
    std::string word, shell, fish;
  };
  const Case cases[] = {
      {"plain", "'plain'", "'plain'"},
      {"", "''", "''"},
      {"Don't", "'Don'\\''t'", "'Don\\'t'"},
      {"a\\b $HOME", "'a\\b $HOME'", "'a\\\\b $HOME'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shellQuote(c.word), c.shell) << c.word;
    EXPECT_EQ(fishQuote(c.word), c.fish) << c.word;
  }
}

}  // namespace
}  // namespace tamlo::completion
