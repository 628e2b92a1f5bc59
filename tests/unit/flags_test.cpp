#include "cli/flags.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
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
  int64_t* big = flags.int64Flag("big", 7, "a large number");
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

TEST(FlagSet, BooleanSpellings) {
  const std::pair<std::string, bool> cases[] = {
      {"1", true},  {"t", true},  {"T", true},  {"TRUE", true},   {"true", true},   {"True", true},
      {"0", false}, {"f", false}, {"F", false}, {"FALSE", false}, {"false", false}, {"False", false},
  };
  for (const auto& [word, want] : cases) {
    Fixture f;
    *f.quiet = !want;
    EXPECT_EQ(f.flags.parse({"-quiet=" + word}), std::nullopt) << word;
    EXPECT_EQ(*f.quiet, want) << word;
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

TEST(FlagSet, IntegersUseBasePrefixesAndUnderscores) {
  const std::pair<std::string, int64_t> good[] = {
      {"0", 0},
      {"-0", 0},
      {"+7", 7},
      {"42", 42},
      {"0x1F", 31},
      {"0X1f", 31},
      {"0o17", 15},
      {"0O17", 15},
      {"017", 15},
      {"0b101", 5},
      {"0B11", 3},
      {"-0x10", -16},
      {"1_000", 1000},
      {"0x_ff", 255},
      {"0b1_0", 2},
      {"0_7", 7},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"-0x8000000000000000", std::numeric_limits<int64_t>::min()},
  };
  for (const auto& [text, want] : good) {
    Fixture f;
    EXPECT_EQ(f.flags.parse({"-dim=" + text}), std::nullopt) << text << ": " << f.err.str();
    EXPECT_EQ(*f.dim, want) << text;
  }

  const std::pair<std::string, std::string> bad[] = {
      {"", "parse error"},
      {"+", "parse error"},
      {"--1", "parse error"},
      {" 1", "parse error"},
      {"08", "parse error"},
      {"0x", "parse error"},
      {"0b", "parse error"},
      {"0b102", "parse error"},
      {"0xg", "parse error"},
      {"1e3", "parse error"},
      {"_1", "parse error"},
      {"1_", "parse error"},
      {"1__0", "parse error"},
      {"0x__1", "parse error"},
      {"0x1_", "parse error"},
      {"9223372036854775808", "value out of range"},
      {"-9223372036854775809", "value out of range"},
      {"0x8000000000000000", "value out of range"},
      {"0b" + std::string(64, '1'), "value out of range"},
      // Overflow is noticed before the stray character is reached.
      {"99999999999999999999x", "value out of range"},
  };
  for (const auto& [text, reason] : bad) {
    Fixture f;
    EXPECT_EQ(f.flags.parse({"-big", text}), 2) << text;
    EXPECT_EQ(f.err.str(), "invalid value \"" + text + "\" for flag -big: " + reason + "\n");
    EXPECT_EQ(*f.big, 7) << "a rejected value must not be stored: " << text;
  }
}

TEST(FlagSet, FloatsAcceptSpecialValuesHexAndUnderscores) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<std::string, double> good[] = {
      {"1.5", 1.5},
      {"-2", -2},
      {".5", 0.5},
      {"1.", 1},
      {"1e3", 1000},
      {"1E-2", 0.01},
      {"+1e+2", 100},
      {"1_000.5", 1000.5},
      {"0x1p-2", 0.25},
      {"0X1.8P1", 3},
      {"0x_1p0", 1},
      {"0x.8p1", 1},
      {"Inf", inf},
      {"+Inf", inf},
      {"-inf", -inf},
      {"infinity", inf},
      {"-Infinity", -inf},
      {"1e-400", 0},
      {"0.1", 0.1},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
  };
  for (const auto& [text, want] : good) {
    Fixture f;
    EXPECT_EQ(f.flags.parse({"-min", text}), std::nullopt) << text << ": " << f.err.str();
    EXPECT_EQ(*f.min, want) << text;
  }
  for (const std::string text : {"NaN", "nan", "nAn"}) {
    Fixture f;
    EXPECT_EQ(f.flags.parse({"-min", text}), std::nullopt) << text;
    EXPECT_TRUE(std::isnan(*f.min)) << text;
  }

  const std::pair<std::string, std::string> bad[] = {
      {"", "parse error"},
      {".", "parse error"},
      {"1e", "parse error"},
      {"1e+", "parse error"},
      {"0x1", "parse error"},
      {"0x", "parse error"},
      {"0x1.8", "parse error"},
      {"+nan", "parse error"},
      {"infx", "parse error"},
      {"infinit", "parse error"},
      {"_1", "parse error"},
      {"1__0", "parse error"},
      {"1_.5", "parse error"},
      {"1e+_2", "parse error"},
      {"1,5", "parse error"},
      {"1.2.3", "parse error"},
      {"1e400", "value out of range"},
      {"-1e400", "value out of range"},
      {"0x1p5000", "value out of range"},
  };
  for (const auto& [text, reason] : bad) {
    Fixture f;
    EXPECT_EQ(f.flags.parse({"-min", text}), 2) << text;
    EXPECT_EQ(f.err.str(), "invalid value \"" + text + "\" for flag -min: " + reason + "\n");
    EXPECT_EQ(*f.min, 0.5) << text;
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
  flags.int64Flag("big", 0, "a `count` or none");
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
  const std::pair<double, std::string> floats[] = {
      {100000, "100000"},  {1e-5, "1e-05"},     {0.0001, "0.0001"}, {123456789, "1.23456789e+08"},
      {-2.5, "-2.5"},      {1e21, "1e+21"},     {0.1, "0.1"},       {-0.0, "-0"},
      {1.0 / 0.0, "+Inf"}, {-1.0 / 0.0, "-Inf"}, {1.5e-300, "1.5e-300"},
  };
  for (const auto& [value, text] : floats) {
    std::ostringstream out, err;
    FlagSet flags("", Io{out, err});
    flags.floatFlag("f", value, "u");
    flags.printDefaults(out);
    EXPECT_EQ(out.str(), "Usage:\n  -f float\n    \tu (default " + text + ")\n");
  }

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

}  // namespace
}  // namespace tamlo::cli
