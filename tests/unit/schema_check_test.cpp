#include "cmd_mcp/schema_check.h"

#include <gtest/gtest.h>

#include <string>

namespace tamlo::mcp {
namespace {

// Every text here is valid JSON, so the parse result is unwrapped directly.
json::Value parsed(std::string_view text) { return json::parse(text).value(); }

// Nested items are checked too, and the fault names their path, as rows[0].relevance or texts[1].
// Unknown keys, empty strings where a value is required and values outside an enum are all
// refused. Each fault carries the "invalid arguments: " prefix.
TEST(SchemaCheck, ArgumentsAreCheckedInDepth) {
  struct Case {
    std::string_view tool;
    std::string_view arguments;
    std::string_view fault;  // empty: fits
  };
  const Case cases[] = {
      {"quality_score", R"({"rows":[{"query":"q","passage":"p","relevance":1}],"k":3})", ""},
      {"quality_score", R"({"rows":[{"query":"q","passage":"p"}]})",
       R"(invalid arguments: "rows[0].relevance" is required)"},
      {"quality_score", R"({"rows":[{"query":"q","passage":"p","relevance":1.5}]})",
       R"(invalid arguments: "rows[0].relevance" must be an integer)"},
      {"quality_score", R"({"rows":[]})", R"(invalid arguments: "rows" must have at least 1 item)"},
      {"embed", R"({"texts":["a",2]})", R"(invalid arguments: "texts[1]" must be a string)"},
      {"embed", R"({"texts":["a"],"dim":-1})", R"(invalid arguments: "dim" must be at least 0)"},
      {"embed", R"({"texts":["a"],"input_type":"poem"})",
       R"(invalid arguments: "input_type" must be one of "query", "document")"},
      {"embed", R"({"texts":["a"],"key":"x"})", R"(invalid arguments: unknown argument "key")"},
      {"corpus_query", R"({"corpus":"","query":"q"})", R"(invalid arguments: "corpus" must not be empty)"},
      {"corpus_ingest", R"({"corpus":"c"})", R"(invalid arguments: "text" is required)"},
  };
  for (const Case& c : cases) {
    const auto fault = argumentsFault(c.tool, parsed(c.arguments));
    // nullopt means the arguments fit; value_or maps it to the empty expected fault.
    EXPECT_EQ(fault.value_or(""), c.fault) << c.arguments;
  }
}

// toolSchema returns null both for a tool without that schema and for an unknown tool. schemaFault
// uses the given label for the root value and adds no "invalid arguments" prefix.
TEST(SchemaCheck, OutputSchemasAreTheCatalogues) {
  const json::Value* schema = toolSchema("embed", "outputSchema");
  ASSERT_NE(schema, nullptr);
  EXPECT_FALSE(schemaFault(*schema, parsed(R"({"embeddings":[[1,2]],"dim":2})"), "answer"));
  EXPECT_EQ(schemaFault(*schema, parsed(R"({"vectors":[]})"), "answer").value_or(""), R"("embeddings" is required)");
  EXPECT_EQ(schemaFault(*schema, parsed("[]"), "answer").value_or(""), R"("answer" must be an object)");
  EXPECT_EQ(toolSchema("corpus_query", "outputSchema"), nullptr);
  EXPECT_EQ(toolSchema("no_such_tool", "inputSchema"), nullptr);
}

}  // namespace
}  // namespace tamlo::mcp
