#include "text/json_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;
using tamlo::json::appendString;
using tamlo::json::appendUnicodeEscape;

std::string jsonString(std::string_view s) {
  std::string out;
  appendString(out, s);
  return out;
}

TEST(JsonEscape, StringEscapes) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      // Only \n \r \t have short forms; \b and \f are written as code escapes.
      {"\b\f\x01\x1f"s + '\0', R"("\u0008\u000c\u0001\u001f\u0000")"},
      {"\x7f", "\"\x7f\""},
      {"<a href=x&y>", R"("\u003ca href=x\u0026y\u003e")"},
      {"line\u2028para\u2029end", R"("line\u2028para\u2029end")"},
      {"é中😀\u00ad\ufeff\ufffd", "\"é中😀\u00ad\ufeff\ufffd\""},
      // Each byte that does not belong to a valid sequence counts once.
      {"a\xff"
       "b",
       R"("a\ufffdb")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // encoded surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // past U+10FFFF
      {"\xe2\x80\xa8\xe2\x80", R"("\u2028\ufffd\ufffd")"},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonString(c.in), c.want) << c.in;
}

TEST(JsonEscape, UnicodeEscapeIsLowerCaseHexOfFourDigits) {
  const std::pair<unsigned, std::string> cases[] = {
      {0x0, R"(\u0000)"}, {0x1f, R"(\u001f)"}, {0x3c, R"(\u003c)"}, {0x2028, R"(\u2028)"}, {0xfffd, R"(\ufffd)"},
  };
  for (const auto& [code, want] : cases) {
    std::string out = "x";
    appendUnicodeEscape(out, code);
    EXPECT_EQ(out, "x" + want) << code;
  }
}

}  // namespace
