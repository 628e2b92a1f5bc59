#include "cli/number_syntax.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace tamlo::cli {

void PrintTo(NumberError e, std::ostream* os) {
  *os << (e == NumberError::None ? "None" : e == NumberError::Syntax ? "Syntax" : "Range");
}

namespace {

TEST(NumberSyntax, BooleanSpellings) {
  const std::pair<std::string, std::optional<bool>> cases[] = {
      {"1", true},         {"t", true},           {"T", true},        {"TRUE", true},
      {"true", true},      {"True", true},        {"0", false},       {"f", false},
      {"F", false},        {"FALSE", false},      {"false", false},   {"False", false},
      {"x", std::nullopt}, {"yes", std::nullopt}, {"", std::nullopt}, {"tRUE", std::nullopt},
  };
  for (const auto& [word, want] : cases) EXPECT_EQ(parseBool(word), want) << word;
}

TEST(NumberSyntax, IntegersUseBasePrefixesAndUnderscores) {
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
    int64_t got = 7;
    EXPECT_EQ(parseInteger(text, got), NumberError::None) << text;
    EXPECT_EQ(got, want) << text;
  }

  const std::pair<std::string, NumberError> bad[] = {
      {"", NumberError::Syntax},
      {"+", NumberError::Syntax},
      {"--1", NumberError::Syntax},
      {" 1", NumberError::Syntax},
      {"08", NumberError::Syntax},
      {"0x", NumberError::Syntax},
      {"0b", NumberError::Syntax},
      {"0b102", NumberError::Syntax},
      {"0xg", NumberError::Syntax},
      {"1e3", NumberError::Syntax},
      {"_1", NumberError::Syntax},
      {"1_", NumberError::Syntax},
      {"1__0", NumberError::Syntax},
      {"0x__1", NumberError::Syntax},
      {"0x1_", NumberError::Syntax},
      {"9223372036854775808", NumberError::Range},
      {"-9223372036854775809", NumberError::Range},
      {"0x8000000000000000", NumberError::Range},
      {"-0x8000000000000001", NumberError::Range},
      {"0b" + std::string(64, '1'), NumberError::Range},
      // Overflow is noticed before the stray character is reached.
      {"99999999999999999999x", NumberError::Range},
  };
  for (const auto& [text, error] : bad) {
    int64_t got = 7;
    EXPECT_EQ(parseInteger(text, got), error) << text;
    EXPECT_EQ(got, 7) << "a rejected value must not be stored: " << text;
  }
}

TEST(NumberSyntax, FloatsAcceptSpecialValuesHexAndUnderscores) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<std::string, double> good[] = {
      {"1.5", 1.5},        {"-2", -2},
      {".5", 0.5},         {"1.", 1},
      {"1e3", 1000},       {"1E-2", 0.01},
      {"+1e+2", 100},      {"1_000.5", 1000.5},
      {"0x1p-2", 0.25},    {"0X1.8P1", 3},
      {"0x_1p0", 1},       {"0x.8p1", 1},
      {"Inf", inf},        {"+Inf", inf},
      {"-inf", -inf},      {"infinity", inf},
      {"-Infinity", -inf}, {"1e-400", 0},
      {"0.1", 0.1},        {"1.7976931348623157e308", std::numeric_limits<double>::max()},
  };
  for (const auto& [text, want] : good) {
    double got = 0.5;
    EXPECT_EQ(parseFloat(text, got), NumberError::None) << text;
    EXPECT_EQ(got, want) << text;
  }
  for (const std::string text : {"NaN", "nan", "nAn"}) {
    double got = 0.5;
    EXPECT_EQ(parseFloat(text, got), NumberError::None) << text;
    EXPECT_TRUE(std::isnan(got)) << text;
  }

  const std::pair<std::string, NumberError> bad[] = {
      {"", NumberError::Syntax},        {".", NumberError::Syntax},       {"1e", NumberError::Syntax},
      {"1e+", NumberError::Syntax},     {"0x1", NumberError::Syntax},     {"0x", NumberError::Syntax},
      {"0x1.8", NumberError::Syntax},   {"+nan", NumberError::Syntax},    {"infx", NumberError::Syntax},
      {"infinit", NumberError::Syntax}, {"one", NumberError::Syntax},     {"_1", NumberError::Syntax},
      {"1__0", NumberError::Syntax},    {"1_.5", NumberError::Syntax},    {"1e+_2", NumberError::Syntax},
      {"1,5", NumberError::Syntax},     {"1.2.3", NumberError::Syntax},   {"1e400", NumberError::Range},
      {"-1e400", NumberError::Range},   {"0x1p5000", NumberError::Range},
  };
  for (const auto& [text, error] : bad) {
    double got = 0.5;
    EXPECT_EQ(parseFloat(text, got), error) << text;
    EXPECT_EQ(got, 0.5) << "a rejected value must not be stored: " << text;
  }
}

TEST(NumberSyntax, FloatSpellings) {
  const std::pair<double, std::string> cases[] = {
      {100000, "100000"},     {1e-5, "1e-05"},
      {0.0001, "0.0001"},     {123456789, "1.23456789e+08"},
      {-2.5, "-2.5"},         {1e21, "1e+21"},
      {0.1, "0.1"},           {-0.0, "-0"},
      {1.0 / 0.0, "+Inf"},    {-1.0 / 0.0, "-Inf"},
      {1.5e-300, "1.5e-300"}, {1e6, "1e+06"},
      {0.5, "0.5"},           {0, "0"},
      {std::nan(""), "NaN"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(formatFloat(value), text) << text;
}

}  // namespace
}  // namespace tamlo::cli
