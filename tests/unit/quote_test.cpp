#include "text/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(Quote, Table) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"", R"("")"},
      {"hello world", R"("hello world")"},
      {"say \"hi\" \\ 'ok'", R"("say \"hi\" \\ 'ok'")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"\x01\x1b\x7f"s + '\0', R"("\x01\x1b\x7f\x00")"},
      // Invalid UTF-8: one \x escape per byte.
      {"a\xff\xfe"
       "b",
       R"("a\xff\xfeb")"},
      {"\xe2\x82", R"("\xe2\x82")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      // Printable characters of any script stay as they are.
      {"café ñ Ωμέγα Привет 中文 日本語 한국어 😀 ✓ €", "\"café ñ Ωμέγα Привет 中文 日本語 한국어 😀 ✓ €\""},
      {"e\u0301", "\"e\u0301\""},  // combining mark
      // Non-printable ones are escaped by code point, lower-case hex.
      {"\u0085", R"("\u0085")"},      // C1 control
      {"a\u00a0b", R"("a\u00a0b")"},  // no-break space
      {"\u00ad", R"("\u00ad")"},      // soft hyphen
      {"\u200b\u200d\u202e", R"("\u200b\u200d\u202e")"},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"\u3000", R"("\u3000")"},
      {"\ufeffbom", R"("\ufeffbom")"},
      {"\ue000", R"("\ue000")"},          // private use
      {"\ufffe", R"("\ufffe")"},          // noncharacter
      {"\U000f0000", R"("\U000f0000")"},  // supplementary private use
      {"\U000e0041", R"("\U000e0041")"},  // tag character
      {"\U00050000", R"("\U00050000")"},  // unassigned plane
      {"\ufffd", "\"\ufffd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(tamlo::quote(c.in), c.want) << c.want;
}

}  // namespace
