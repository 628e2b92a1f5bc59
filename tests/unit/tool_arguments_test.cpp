#include "cmd_mcp/tool_arguments.h"

#include <gtest/gtest.h>

#include <string>

namespace tamlo::mcp {
namespace {

json::Value parsed(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return std::move(v).value();
}

// Reads every kind of argument of a made-up tool, returning the first fault or "".
std::string faultOf(std::string_view text) {
  const json::Value v = parsed(text);
  ToolArguments args(v, {"texts", "dim", "mode", "flag", "name"});
  (void)args.strings("texts", 1, 2);
  (void)args.integer("dim", 0, 0, 10);
  (void)args.choice("mode", {"a", "b"}, "a");
  (void)args.boolean("flag");
  (void)args.string("name", "");
  return args.fault().value_or("");
}

TEST(ToolArguments, FirstFaultNamesTheArgumentAndItsRule) {
  struct Case {
    std::string arguments;
    std::string fault;
  };
  const Case cases[] = {
      {R"({"texts":["x"]})", ""},
      {R"({"texts":["x","y"],"dim":10,"mode":"b","flag":false,"name":"n"})", ""},
      {R"({"texts":["x"],"dim":3.0,"name":null})", ""},
      {R"({})", R"(invalid arguments: "texts" must be an array of 1 to 2 strings)"},
      {R"({"texts":[]})", R"(invalid arguments: "texts" must be an array of 1 to 2 strings)"},
      {R"({"texts":["a","b","c"]})", R"(invalid arguments: "texts" must be an array of 1 to 2 strings)"},
      {R"({"texts":[1]})", R"(invalid arguments: "texts" must be an array of 1 to 2 strings)"},
      {R"({"texts":["x"],"dim":11})", R"(invalid arguments: "dim" must be an integer from 0 to 10)"},
      {R"({"texts":["x"],"dim":-1})", R"(invalid arguments: "dim" must be an integer from 0 to 10)"},
      {R"({"texts":["x"],"dim":1.5})", R"(invalid arguments: "dim" must be an integer from 0 to 10)"},
      {R"({"texts":["x"],"dim":"3"})", R"(invalid arguments: "dim" must be an integer from 0 to 10)"},
      {R"({"texts":["x"],"mode":"c"})", R"(invalid arguments: "mode" must be one of "a", "b")"},
      {R"({"texts":["x"],"flag":1})", R"(invalid arguments: "flag" must be true or false)"},
      {R"({"texts":["x"],"name":2})", R"(invalid arguments: "name" must be a string)"},
      {R"({"texts":["x"],"api_key":"k"})", R"(invalid arguments: unknown argument "api_key")"},
      {R"({"dim":99,"texts":[]})", R"(invalid arguments: "texts" must be an array of 1 to 2 strings)"},
  };
  for (const Case& c : cases) EXPECT_EQ(faultOf(c.arguments), c.fault) << c.arguments;
}

TEST(ToolArguments, RequiredAndRawValues) {
  const json::Value v = parsed(R"({"rows": [ {"q":1} ],"corpus":""})");
  ToolArguments args(v, {"rows", "corpus", "query"});
  EXPECT_EQ(args.rawArray("rows", 1), R"([ {"q":1} ])");
  EXPECT_FALSE(args.fault());
  EXPECT_EQ(args.nonEmptyString("corpus"), "");
  EXPECT_EQ(args.fault().value_or(""), R"(invalid arguments: "corpus" must be a non-empty string)");
  (void)args.string("query");
  EXPECT_EQ(args.fault().value_or(""), R"(invalid arguments: "corpus" must be a non-empty string)");

  const json::Value none = parsed("{}");
  ToolArguments missing(none, {"query"});
  (void)missing.string("query");
  EXPECT_EQ(missing.fault().value_or(""), R"(invalid arguments: "query" is required)");
}

}  // namespace
}  // namespace tamlo::mcp
