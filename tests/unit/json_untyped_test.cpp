#include "text/json_untyped.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace tamlo::json {
namespace {

TEST(EncodeUntyped, NormalisesOrderNumbersAndEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {R"( { "b" : 1.50, "a" : [ 2e3, -0.0, 1e21, 0.0000001, 100 ] } )", R"({"a":[2000,-0,1e+21,1e-7,100],"b":1.5})"},
      {R"({"k":1,"K":2,"k":3})", R"({"K":2,"k":3})"},        // last duplicate wins, bytes order
      {R"({"é":1,"z":2,"Z":3})", R"({"Z":3,"z":2,"é":1})"},  // non-ASCII sorts after ASCII
      {R"({"s":"<a&b>\u2028","n":null,"t":true})", R"({"n":null,"s":"\u003ca\u0026b\u003e\u2028","t":true})"},
      {R"({"nested":{"y":{},"x":[]}})", R"({"nested":{"x":[],"y":{}}})"},
      {"12345678901234567890", "12345678901234567000"},
  };
  for (const auto& [input, expected] : cases) {
    auto value = parse(input);
    ASSERT_TRUE(value) << input;
    auto encoded = encodeUntyped(*value);
    ASSERT_TRUE(encoded) << input;
    EXPECT_EQ(*encoded, expected) << input;
  }
}

TEST(EncodeUntyped, ANumberBeyondDoubleRangeIsAnError) {
  auto value = parse(R"({"x":1e400})");
  ASSERT_TRUE(value);
  auto encoded = encodeUntyped(*value);
  ASSERT_FALSE(encoded);
  EXPECT_EQ(encoded.error(), "json: unsupported value: +Inf");
}

}  // namespace
}  // namespace tamlo::json
