#include "cli/flags.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tamlo::cli {
namespace {

using Args = std::vector<std::string>;

// A flag set like a command's, with a usage routine that only counts its runs so that each case can
// check the error stream byte for byte.
struct Fixture {
  std::ostringstream out;
  std::ostringstream err;
  FlagSet flags{"demo", Io{out, err}};
  int usageRuns = 0;
  std::string* text = flags.stringFlag("text", "", "text to embed");
  bool* quiet = flags.boolFlag("quiet", false, "no status line");
  int64_t* dim = flags.intFlag("dim", 0, "dimensions");
  int64_t* big = flags.intFlag("big", 7, "a large number");
  double* min = flags.floatFlag("min", 0.5, "lower bound");

  Fixture() {
    flags.setUsage([this] { ++usageRuns; });
  }
};

struct ParseCase {
  Args args;
  std::string text;
  bool quiet;
  int64_t dim;
  Args rest;
};

TEST(FlagSet, ParsesFlagsUntilTheFirstNonFlag) {
  const ParseCase cases[] = {
      {{"-text", "hi", "rest"}, "hi", false, 0, {"rest"}},
      {{"--text", "hi"}, "hi", false, 0, {}},
      {{"-text=hi"}, "hi", false, 0, {}},
      {{"--text=a=b"}, "a=b", false, 0, {}},
      {{"--text="}, "", false, 0, {}},
      // A value-taking flag takes the next argument even when it looks like a flag.
      {{"--text", "--quiet"}, "--quiet", false, 0, {}},
      // A boolean never takes the next argument.
      {{"-quiet", "false"}, "", true, 0, {"false"}},
      {{"--quiet=false", "x"}, "", false, 0, {"x"}},
      {{"-quiet", "-quiet=F"}, "", false, 0, {}},  // last value wins
      {{"-dim", "3", "--dim=4"}, "", false, 4, {}},
      {{"-", "-quiet"}, "", false, 0, {"-", "-quiet"}},
      {{"file.txt", "-quiet"}, "", false, 0, {"file.txt", "-quiet"}},
      {{"-quiet", "--", "-dim=3"}, "", true, 0, {"-dim=3"}},
      {{"--", "--"}, "", false, 0, {"--"}},
      {{"-quiet", ""}, "", true, 0, {""}},
      {{}, "", false, 0, {}},
  };
  for (const auto& c : cases) {
    Fixture f;
    const std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(f.flags.parse(c.args), std::nullopt) << label;
    EXPECT_EQ(*f.text, c.text) << label;
    EXPECT_EQ(*f.quiet, c.quiet) << label;
    EXPECT_EQ(*f.dim, c.dim) << label;
    EXPECT_EQ(f.flags.args(), c.rest) << label;
    EXPECT_EQ(f.err.str(), "") << label;
    EXPECT_EQ(f.usageRuns, 0) << label;
  }
}

TEST(FlagSet, HelpWordsRunUsageAndReturnZero) {
  const Args cases[] = {{"-h"}, {"-help"}, {"--help"}, {"--h"}, {"-help=no"}, {"-quiet", "--help", "-nosuch"}};
  for (const auto& args : cases) {
    Fixture f;
    EXPECT_EQ(f.flags.parse(args), 0) << ::testing::PrintToString(args);
    EXPECT_EQ(f.usageRuns, 1) << ::testing::PrintToString(args);
    EXPECT_EQ(f.err.str(), "") << ::testing::PrintToString(args);
  }
}

TEST(FlagSet, HelpIsAnOrdinaryFlagWhenDefined) {
  std::ostringstream out, err;
  FlagSet flags("demo", Io{out, err});
  bool* help = flags.boolFlag("help", false, "show help");
  EXPECT_EQ(flags.parse({"--help"}), std::nullopt);
  EXPECT_TRUE(*help);
  EXPECT_EQ(err.str(), "");
}

TEST(FlagSet, DiagnosticsThenUsageThenTwo) {
  const std::pair<Args, std::string> cases[] = {
      {{"-nosuch"}, "flag provided but not defined: -nosuch\n"},
      {{"--nosuch=1", "x"}, "flag provided but not defined: -nosuch\n"},
      {{"-quiet", "-H"}, "flag provided but not defined: -H\n"},
      {{"---x"}, "bad flag syntax: ---x\n"},
      {{"-=x"}, "bad flag syntax: -=x\n"},
      {{"--=x"}, "bad flag syntax: --=x\n"},
      {{"-text"}, "flag needs an argument: -text\n"},
      {{"--dim"}, "flag needs an argument: -dim\n"},
      {{"-quiet=x"}, "invalid boolean value \"x\" for -quiet: parse error\n"},
      {{"-quiet=yes"}, "invalid boolean value \"yes\" for -quiet: parse error\n"},
      {{"-quiet="}, "invalid boolean value \"\" for -quiet: parse error\n"},
      {{"-dim=x"}, "invalid value \"x\" for flag -dim: parse error\n"},
      {{"-dim", "1.5"}, "invalid value \"1.5\" for flag -dim: parse error\n"},
      {{"-dim", "a\tb\"c"}, "invalid value \"a\\tb\\\"c\" for flag -dim: parse error\n"},
      {{"-dim=9223372036854775808"}, "invalid value \"9223372036854775808\" for flag -dim: value out of range\n"},
      {{"-big=-0x8000000000000001"}, "invalid value \"-0x8000000000000001\" for flag -big: value out of range\n"},
      {{"-min=1e400"}, "invalid value \"1e400\" for flag -min: value out of range\n"},
      {{"-min=one"}, "invalid value \"one\" for flag -min: parse error\n"},
  };
  for (const auto& [args, message] : cases) {
    Fixture f;
    EXPECT_EQ(f.flags.parse(args), 2) << ::testing::PrintToString(args);
    EXPECT_EQ(f.err.str(), message);
    EXPECT_EQ(f.usageRuns, 1) << ::testing::PrintToString(args);
    EXPECT_EQ(f.out.str(), "");
  }
}

TEST(FlagSet, DefaultUsageFollowsTheDiagnosticOnTheErrorStream) {
  std::ostringstream out, err;
  FlagSet flags("auth init", Io{out, err});
  flags.boolFlag("quiet", false, "no status");
  EXPECT_EQ(flags.parse({"--nosuch"}), 2);
  EXPECT_EQ(err.str(),
            "flag provided but not defined: -nosuch\n"
            "Usage of auth init:\n"
            "  -quiet\n"
            "    \tno status\n");
  EXPECT_EQ(out.str(), "");

  err.str("");
  EXPECT_EQ(flags.parse({"-h"}), 0);
  EXPECT_EQ(err.str(), "Usage of auth init:\n  -quiet\n    \tno status\n");
}

// Whichever way a value fails, the flag keeps what it had.
TEST(FlagSet, RejectedValuesAreNotStored) {
  const Args cases[] = {{"-big", "0x"}, {"-big", "9223372036854775808"}, {"-min", "1e400"}, {"-min", "one"}};
  for (const auto& args : cases) {
    Fixture f;
    EXPECT_EQ(f.flags.parse(args), 2) << ::testing::PrintToString(args);
    EXPECT_EQ(*f.big, 7) << ::testing::PrintToString(args);
    EXPECT_EQ(*f.min, 0.5) << ::testing::PrintToString(args);
  }
}

TEST(FlagSet, SetFlagsInFirstSetOrder) {
  Fixture f;
  EXPECT_EQ(f.flags.parse({"-quiet", "-text", "a", "--quiet=false", "-dim=3", "pos", "-big=1"}), std::nullopt);
  EXPECT_EQ(f.flags.setFlags(), (Args{"quiet", "text", "dim"}));
  EXPECT_TRUE(f.flags.wasSet("dim"));
  EXPECT_FALSE(f.flags.wasSet("big"));
  EXPECT_FALSE(f.flags.wasSet("min"));
  EXPECT_EQ(*f.big, 7);
}

TEST(FlagSet, PrintDefaultsLayout) {
  std::ostringstream out, err;
  FlagSet flags("demo", Io{out, err});
  flags.boolFlag("v", false, "verbose output");
  flags.stringFlag("in", "a b", "read `file` from here");
  flags.intFlag("k", 10, "results to keep");
  flags.floatFlag("min", 1e6, "lower bound\nsecond line");
  flags.boolFlag("quiet", true, "no status");
  flags.stringFlag("s", "", "plain");
  flags.intFlag("big", 0, "a `count` or none");
  flags.floatFlag("ratio", 0.5, "share");
  flags.boolFlag("x", false, "use `mode` here");

  flags.printDefaults(out);
  EXPECT_EQ(out.str(),
            "Usage of demo:\n"
            "  -big count\n"
            "    \ta count or none\n"
            "  -in file\n"
            "    \tread file from here (default \"a b\")\n"
            "  -k int\n"
            "    \tresults to keep (default 10)\n"
            "  -min float\n"
            "    \tlower bound\n"
            "    \tsecond line (default 1e+06)\n"
            "  -quiet\n"
            "    \tno status (default true)\n"
            "  -ratio float\n"
            "    \tshare (default 0.5)\n"
            "  -s string\n"
            "    \tplain\n"
            "  -v\tverbose output\n"
            "  -x mode\n"
            "    \tuse mode here\n");

  flags.defaultUsage();
  EXPECT_EQ(err.str(), out.str());
}

TEST(FlagSet, UnnamedSetAndDefaultSpellings) {
  std::ostringstream out, err;
  FlagSet flags("", Io{out, err});
  flags.intFlag("n", -3, "count");
  flags.floatFlag("z", 0, "zero is not shown");
  flags.stringFlag("q", "say \"hi\"\n", "quoted");
  flags.printDefaults(out);
  EXPECT_EQ(out.str(),
            "Usage:\n"
            "  -n int\n"
            "    \tcount (default -3)\n"
            "  -q string\n"
            "    \tquoted (default \"say \\\"hi\\\"\\n\")\n"
            "  -z float\n"
            "    \tzero is not shown\n");
}

TEST(FlagSet, DescribeListsEveryFlagAsTheUsageSummaryShowsIt) {
  std::ostringstream out, err;
  FlagSet flags("", Io{out, err});
  std::string model;
  flags.stringVar(&model, "model", "turbo", "Model tier");
  flags.boolFlag("quiet", true, "no status line");
  flags.floatFlag("min", 0.5, "lower `bound` of the gate");
  flags.stringFlag("file", "", "rows to read");
  constexpr std::array<std::string_view, 2> kTiers = {"turbo", "pro"};
  flags.setChoices("model", kTiers);
  flags.setHint("file", ValueHint::File);

  const std::vector<FlagInfo> infos = flags.describe();
  ASSERT_EQ(infos.size(), 4U);
  struct Expected {
    std::string name, valueName, defaultValue, usage;
    ValueHint hint;
    std::vector<std::string> choices;
  };
  const Expected expected[] = {
      {"file", "string", "", "rows to read", ValueHint::File, {}},
      {"min", "bound", "0.5", "lower bound of the gate", ValueHint::Any, {}},
      {"model", "string", "turbo", "Model tier", ValueHint::Choice, {"turbo", "pro"}},
      {"quiet", "", "true", "no status line", ValueHint::Any, {}},
  };
  for (size_t i = 0; i < infos.size(); ++i) {
    EXPECT_EQ(infos[i].name, expected[i].name);
    EXPECT_EQ(infos[i].valueName, expected[i].valueName) << infos[i].name;
    EXPECT_EQ(infos[i].defaultValue, expected[i].defaultValue) << infos[i].name;
    EXPECT_EQ(infos[i].usage, expected[i].usage) << infos[i].name;
    EXPECT_EQ(infos[i].hint, expected[i].hint) << infos[i].name;
    EXPECT_EQ(infos[i].choices, expected[i].choices) << infos[i].name;
    EXPECT_EQ(infos[i].takesValue(), infos[i].name != "quiet");
  }
  // Describing changes nothing the parser sees.
  EXPECT_FALSE(flags.parse({"--model", "ultra"}).has_value());
  EXPECT_EQ(model, "ultra");
}

TEST(FlagSet, DescribeFlagsLeavesNothingBoundBehind) {
  const std::vector<FlagInfo> infos = describeFlags([](FlagSet& fs) {
    fs.intFlag("jobs", 1, "in flight");
    fs.boolFlag("resume", false, "continue");
  });
  ASSERT_EQ(infos.size(), 2U);
  EXPECT_EQ(infos[0].name, "jobs");
  EXPECT_EQ(infos[0].defaultValue, "1");
  EXPECT_EQ(infos[1].name, "resume");
  EXPECT_EQ(infos[1].defaultValue, "false");
}

TEST(FlagSetDeathTest, DescribingAnUndefinedFlagIsAProgrammingError) {
  std::ostringstream out, err;
  FlagSet flags("demo", Io{out, err});
  EXPECT_DEATH(flags.setHint("nosuch", ValueHint::File), "");
}

}  // namespace
}  // namespace tamlo::cli
