#include "manual/prose.h"

#include <gtest/gtest.h>

#include <string>

namespace tamlo::manual {
namespace {

using Kind = ProseBlock::Kind;

TEST(Prose, ParsesParagraphsTermsAndExamples) {
  const Result<Prose> prose = parseProse(
      "# DESCRIPTION\n"
      "First paragraph.\n"
      "Second paragraph.\n"
      "\n"
      "# ENVIRONMENT\n"
      "TAMLO_API_KEY\n"
      "    The key.\n"
      "    Second line of its meaning.\n"
      "HOME\n"
      "    Where the file is.\n"
      "# EXAMPLES\n"
      "Embed one text:\n"
      "$ tamlo-cli embed --text hi\n"
      "$ tamlo-cli version\n");
  ASSERT_TRUE(prose) << prose.error();
  ASSERT_EQ(prose->size(), 3U);

  const ProseSection& description = prose->at("DESCRIPTION");
  ASSERT_EQ(description.size(), 2U);
  EXPECT_EQ(description[0].kind, Kind::Paragraph);
  EXPECT_EQ(description[0].lines, std::vector<std::string>{"First paragraph."});
  EXPECT_EQ(description[1].lines, std::vector<std::string>{"Second paragraph."});

  const ProseSection& environment = prose->at("ENVIRONMENT");
  ASSERT_EQ(environment.size(), 2U);
  EXPECT_EQ(environment[0].kind, Kind::Term);
  EXPECT_EQ(environment[0].term, "TAMLO_API_KEY");
  EXPECT_EQ(environment[0].lines, (std::vector<std::string>{"The key.", "Second line of its meaning."}));
  EXPECT_EQ(environment[1].term, "HOME");

  const ProseSection& examples = prose->at("EXAMPLES");
  ASSERT_EQ(examples.size(), 2U);
  EXPECT_EQ(examples[0].kind, Kind::Paragraph);
  EXPECT_EQ(examples[1].kind, Kind::Example);
  EXPECT_EQ(examples[1].lines, (std::vector<std::string>{"tamlo-cli embed --text hi", "tamlo-cli version"}));
}

TEST(Prose, RejectsWhatAPageCouldNotShow) {
  struct Case {
    std::string text, error;
  };
  const Case cases[] = {
      {"text first\n# DESCRIPTION\n", "line 1: text before the first section"},
      {"# DESCRIPTON\n", "line 1: unknown section \"DESCRIPTON\""},
      {"# FILES\n    meaning without a term\n", "line 2: an indented line belongs under a term"},
      {"# EXAMPLES\n$ tamlo-cli version\n    indented\n", "line 3: an indented line belongs under a term"},
  };
  for (const Case& c : cases) {
    const Result<Prose> prose = parseProse(c.text);
    ASSERT_FALSE(prose) << c.text;
    EXPECT_EQ(prose.error(), c.error);
  }
}

TEST(Prose, RendersEachBlockWithItsMacro) {
  const Result<Prose> prose = parseProse(
      "# FILES\n"
      "~/.tamlo/config.toml\n"
      "    The `[targets]` table.\n"
      "# EXAMPLES\n"
      "$ .hidden --flag\n");
  ASSERT_TRUE(prose) << prose.error();
  EXPECT_EQ(renderProse(prose->at("FILES")), ".TP\n~/.tamlo/config.toml\nThe \\fB[targets]\\fR table.\n");
  EXPECT_EQ(renderProse(prose->at("EXAMPLES")), ".PP\n.RS 4\n.EX\n\\&.hidden \\-\\-flag\n.EE\n.RE\n");
}

}  // namespace
}  // namespace tamlo::manual
