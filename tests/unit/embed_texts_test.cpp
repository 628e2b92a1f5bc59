#include "cmd_embed/embed_texts.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tamlo::embed {
namespace {

struct JsonCase {
  const char* payload;
  std::vector<std::string> texts;  // expected on success
  const char* error;               // expected complete message, or nullptr
};

TEST(TextsFromJson, AcceptedShapesAndErrors) {
  const JsonCase cases[] = {
      {R"({"input":"x"})", {"x"}, nullptr},
      {R"({"texts":["x"]})", {"x"}, nullptr},
      {R"({"Input":"x"})", {"x"}, nullptr},
      {R"({"TEXTS":["a","b"]})", {"a", "b"}, nullptr},
      {R"({"input":["a",1,"b",null,{}]})", {"a", "b"}, nullptr},
      {R"({"input":[]})", {}, nullptr},
      {R"({"texts":[],"input":"fallback"})", {"fallback"}, nullptr},
      {R"({"texts":["t"],"input":"ignored"})", {"t"}, nullptr},
      {R"({"texts":[]})", {}, "JSON must contain 'input' or 'texts' field"},
      {R"({"input":5})", {}, "JSON must contain 'input' or 'texts' field"},
      {R"({"input":null})", {}, "JSON must contain 'input' or 'texts' field"},
      {R"({})", {}, "JSON must contain 'input' or 'texts' field"},
      {R"([1])", {}, "invalid JSON: json: cannot unmarshal array into value of type object"},
      {R"({"texts":["a",2]})", {}, "invalid JSON: json: cannot unmarshal number into field texts of type string"},
      {R"({"texts":"a"})", {}, "invalid JSON: json: cannot unmarshal string into field texts of type []string"},
      {R"({"input":"x"} trailing)", {}, "invalid JSON: invalid character 't' after top-level value"},
      {R"({"input":)", {}, "invalid JSON: unexpected end of JSON input"},
  };
  for (const JsonCase& c : cases) {
    SCOPED_TRACE(c.payload);
    auto got = textsFromJSON(c.payload);
    if (c.error) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), c.error);
    } else {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(*got, c.texts);
    }
  }
}

TEST(BuildEmbedTexts, FirstPresentFlagWinsAndPdfIsRefusedUnopened) {
  EXPECT_EQ(*buildEmbedTexts("a", R"({"texts":["b"]})", "missing.txt"), Texts{"a"});
  EXPECT_EQ(*buildEmbedTexts("", R"({"texts":["b"]})", "missing.txt"), Texts{"b"});

  auto pdf = buildEmbedTexts("", "", "report.PDF");
  ASSERT_FALSE(pdf.ok());
  EXPECT_EQ(pdf.error(), "read file: PDF support not yet implemented (file: report.PDF)");

  auto missing = buildEmbedTexts("", "", "/nonexistent/notes.txt");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "read file: open /nonexistent/notes.txt: no such file or directory");

  auto none = buildEmbedTexts("", "", "");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), kNoInputText);
  std::ostringstream err;
  EXPECT_EQ(reportTextsError(err, none.failure()), 1);
  EXPECT_EQ(err.str().rfind("error: provide exactly one of --text, --json, --file, or --dir\n\n  Examples:\n", 0), 0u);
}

}  // namespace
}  // namespace tamlo::embed
