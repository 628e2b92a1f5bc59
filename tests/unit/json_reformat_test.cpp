#include "text/json_reformat.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tamlo::json::appendCompact;
using tamlo::json::appendReformatted;

TEST(JsonReformat, Compact) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {" { \"a\" : [ 1 , 2.50 , 1e3 ] ,\n\t\"b\" : { } , \"c\":[ ] } \r\n", R"({"a":[1,2.50,1e3],"b":{},"c":[]})"},
      {R"("keep  spaces \" \\ \u00e9 \n")", R"("keep  spaces \" \\ \u00e9 \n")"},
      {"\"<b>&\xe2\x80\xa8\xe2\x80\xa9\"", R"("\u003cb\u003e\u0026\u2028\u2029")"},
      {"[\"\xff\", true, null]", "[\"\xff\",true,null]"},  // string bytes are not touched otherwise
      {R"({"z":1,"a":2,"z":3})", R"({"z":1,"a":2,"z":3})"},
  };
  for (const auto& c : cases) {
    std::string out = "prefix:";
    appendCompact(out, c.in);
    EXPECT_EQ(out, "prefix:" + c.want) << c.in;
  }
}

// A nested value is laid out as if written at its depth: its closing bracket goes back to that depth,
// not to the margin.
TEST(JsonReformat, IndentedAtDepth) {
  std::string out = "[";
  appendReformatted(out, R"( {"a": [1, {}], "b" : "<x>"} )", "\t", 2);
  EXPECT_EQ(out,
            "[{\n"
            "\t\t\t\"a\": [\n"
            "\t\t\t\t1,\n"
            "\t\t\t\t{}\n"
            "\t\t\t],\n"
            "\t\t\t\"b\": \"\\u003cx\\u003e\"\n"
            "\t\t}");
}

}  // namespace
