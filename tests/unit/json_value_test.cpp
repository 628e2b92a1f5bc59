#include "text/json_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using namespace std::string_literals;
using tamlo::json::Kind;
using tamlo::json::parse;
using tamlo::json::Value;

TEST(JsonReader, SyntaxErrors) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {" \n\t", "unexpected end of JSON input"},
      {"[1,2", "unexpected end of JSON input"},
      {R"({"a":)", "unexpected end of JSON input"},
      {R"("abc)", "unexpected end of JSON input"},
      {R"("\u12)", R"(invalid character ' ' in \u hexadecimal character escape)"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"+1", "invalid character '+' looking for beginning of value"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"'a'", R"(invalid character '\'' looking for beginning of value)"},
      {"\\", R"(invalid character '\\' looking for beginning of value)"},
      {"\x01", R"(invalid character '\x01' looking for beginning of value)"},
      {"\xe9", "invalid character 'é' looking for beginning of value"},
      {"\x85", R"(invalid character '\u0085' looking for beginning of value)"},
      {"1 a", "invalid character 'a' after top-level value"},
      {"{}}", "invalid character '}' after top-level value"},
      {R"("a""b")", R"(invalid character '"' after top-level value)"},
      {"01", "invalid character '1' after top-level value"},
      {"{,}", "invalid character ',' looking for beginning of object key string"},
      {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
      {"{'a':1}", R"(invalid character '\'' looking for beginning of object key string)"},
      {R"({"a",1})", "invalid character ',' after object key"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {R"({"a":1])", "invalid character ']' after object key:value pair"},
      {"[1}", "invalid character '}' after array element"},
      {"[01]", "invalid character '1' after array element"},
      {"[\"a\nb\"]", R"(invalid character '\n' in string literal)"},
      {"\"a\tb\"", R"(invalid character '\t' in string literal)"},
      {R"("\x")", "invalid character 'x' in string escape code"},
      {R"("\')", R"(invalid character '\'' in string escape code)"},
      {R"("\u12g4")", R"(invalid character 'g' in \u hexadecimal character escape)"},
      {"tx", "invalid character 'x' in literal true (expecting 'r')"},
      {"fals", "invalid character ' ' in literal false (expecting 'e')"},
      {"nul", "invalid character ' ' in literal null (expecting 'l')"},
      {"-", "invalid character ' ' in numeric literal"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"1.x", "invalid character 'x' after decimal point in numeric literal"},
      {"[1.]", "invalid character ']' after decimal point in numeric literal"},
      {"1.", "invalid character ' ' after decimal point in numeric literal"},
      {"1ex", "invalid character 'x' in exponent of numeric literal"},
      {"1e+", "invalid character ' ' in exponent of numeric literal"},
      // The first error in the text wins, even when the document is also cut short.
      {"[1, 2, x", "invalid character 'x' looking for beginning of value"},
  };
  for (const auto& c : cases) {
    const auto r = parse(c.in);
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_EQ(r.error(), c.want) << c.in;
  }
}

TEST(JsonReader, NestingLimit) {
  const std::string deepest = std::string(10000, '[') + std::string(10000, ']');
  const auto ok = parse(deepest);
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->raw().size(), deepest.size());

  const auto tooDeep = parse(std::string(10001, '[') + std::string(10001, ']'));
  ASSERT_FALSE(tooDeep.ok());
  EXPECT_EQ(tooDeep.error(), "invalid character '[' exceeded max depth");
}

TEST(JsonReader, ValuesAndSpans) {
  const std::string text = R"(  {"a" : [1, "x", true, false, null, {"b": -1.50e2}], "a": 2, "e": {}, "f": [ ]}  )";
  const auto r = parse(text);
  ASSERT_TRUE(r.ok()) << r.error();
  const Value& doc = *r;
  EXPECT_TRUE(doc.isObject());
  EXPECT_EQ(doc.raw(), R"({"a" : [1, "x", true, false, null, {"b": -1.50e2}], "a": 2, "e": {}, "f": [ ]})");
  ASSERT_EQ(doc.members().size(), 4u);

  const Value& first = doc.members()[0].second;
  EXPECT_EQ(first.raw(), R"([1, "x", true, false, null, {"b": -1.50e2}])");
  ASSERT_EQ(first.items().size(), 6u);
  EXPECT_EQ(first.items()[0].number(), 1);
  EXPECT_EQ(first.items()[1].str(), "x");
  EXPECT_EQ(first.items()[1].raw(), R"("x")");
  EXPECT_TRUE(first.items()[2].isBool() && first.items()[2].boolean());
  EXPECT_TRUE(first.items()[3].isBool() && !first.items()[3].boolean());
  EXPECT_TRUE(first.items()[4].isNull());
  EXPECT_EQ(first.items()[4].raw(), "null");
  const Value* b = first.items()[5].find("b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->number(), -150);
  EXPECT_EQ(b->numberText(), "-1.50e2");
  EXPECT_EQ(b->raw(), "-1.50e2");

  // Duplicates stay in members(); lookups see the last one.
  ASSERT_NE(doc.find("a"), nullptr);
  EXPECT_EQ(doc.find("a")->raw(), "2");
  EXPECT_EQ(doc.find("e")->raw(), "{}");
  EXPECT_EQ(doc.find("f")->raw(), "[ ]");
  EXPECT_EQ(doc.find("A"), nullptr);
}

TEST(JsonReader, StringDecoding) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u00e9\u4E2D\u0000")", "é中"s + '\0'},
      {R"("\ud83d\ude00")", "😀"},
      // A surrogate that is not part of a pair stands for U+FFFD; what follows is read on its own.
      {R"("\ud800")", "\ufffd"},
      {R"("\ud800x")", "\ufffdx"},
      {R"("\ud800\u0041")", "\ufffdA"},
      {R"("\ud800\ud800")", "\ufffd\ufffd"},
      {R"("\udc00\ud83d\ude00")", "\ufffd😀"},
      // Invalid UTF-8 becomes U+FFFD byte by byte; valid text is untouched.
      {"\"a\xff"
       "b\"",
       "a\ufffdb"},
      {"\"\xe2\x82\"", "\ufffd\ufffd"},
      {"\"\xed\xa0\x80\"", "\ufffd\ufffd\ufffd"},
      {"\"café 😀 \x7f\"", "café 😀 \x7f"},
  };
  for (const auto& c : cases) {
    const auto r = parse(c.in);
    ASSERT_TRUE(r.ok()) << c.in << ": " << r.error();
    EXPECT_EQ(r->str(), c.want) << c.in;
  }
}

TEST(JsonReader, Numbers) {
  const double inf = HUGE_VAL;
  const struct {
    const char* in;
    double want;
    bool inRange;
  } cases[] = {
      {"0", 0, true},
      {"-0", -0.0, true},
      {"0.1", 0.1, true},
      {"1E3", 1000, true},
      {"2.5e-3", 0.0025, true},
      {"123456789012345678901234567890", 1.2345678901234568e29, true},
      {"4.9406564584124654e-324", 5e-324, true},
      {"1.7976931348623157e308", 1.7976931348623157e308, true},
      {"1e-400", 0, true},  // too small reads as zero
      {"1000e-330", 0, true},
      {"1e400", inf, false},
      {"-1e400", -inf, false},
      {"0.001e400", inf, false},
      {"1e99999999999999999999", inf, false},
  };
  for (const auto& c : cases) {
    const auto r = parse(c.in);
    ASSERT_TRUE(r.ok()) << c.in << ": " << r.error();
    EXPECT_TRUE(r->isNumber());
    EXPECT_EQ(r->number(), c.want) << c.in;
    EXPECT_EQ(std::signbit(r->number()), std::signbit(c.want)) << c.in;
    EXPECT_EQ(r->numberInRange(), c.inRange) << c.in;
    EXPECT_EQ(r->numberText(), c.in);
  }
}

TEST(JsonReader, FindFieldIgnoresCaseLastCandidateWins) {
  const auto r = parse(R"({"Texts": 1, "model": "a", "texts": 2, "MODEL": "b", "\u212aey": 3, "id": 4})");
  ASSERT_TRUE(r.ok()) << r.error();
  const struct {
    const char* field;
    const char* want;  // raw text, or nullptr for no match
  } cases[] = {
      {"texts", "2"},      {"TEXTS", "2"},
      {"model", R"("b")"},  // a later case-insensitive match overrides an earlier exact one
      {"key", "3"},         // KELVIN SIGN folds to k
      {"ID", "4"},         {"input", nullptr},
      {"text", nullptr},
  };
  for (const auto& c : cases) {
    const Value* v = r->findField(c.field);
    if (c.want == nullptr) {
      EXPECT_EQ(v, nullptr) << c.field;
    } else {
      ASSERT_NE(v, nullptr) << c.field;
      EXPECT_EQ(v->raw(), c.want) << c.field;
    }
  }
  EXPECT_EQ(r->find("model")->raw(), R"("a")");
  EXPECT_EQ(r->find("Model"), nullptr);
}

TEST(JsonReader, KindNamesAndBuiltValues) {
  EXPECT_STREQ(tamlo::json::kindName(Kind::Null), "null");
  EXPECT_STREQ(tamlo::json::kindName(Kind::Bool), "bool");
  EXPECT_STREQ(tamlo::json::kindName(Kind::Number), "number");
  EXPECT_STREQ(tamlo::json::kindName(Kind::String), "string");
  EXPECT_STREQ(tamlo::json::kindName(Kind::Array), "array");
  EXPECT_STREQ(tamlo::json::kindName(Kind::Object), "object");

  const Value obj = Value::makeObject({{"n", Value::makeNumber(2.5, "2.5")}, {"s", Value::makeString("x")}});
  EXPECT_EQ(obj.kind(), Kind::Object);
  EXPECT_EQ(obj.find("n")->number(), 2.5);
  EXPECT_TRUE(obj.find("n")->numberInRange());
  EXPECT_EQ(obj.find("s")->str(), "x");
  EXPECT_TRUE(obj.raw().empty());
  EXPECT_TRUE(Value::makeArray({Value(), Value::makeBool(true)}).items()[1].boolean());
}

}  // namespace
