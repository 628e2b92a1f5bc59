#include "scoring/delimited_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamlo::scoring {
namespace {

using Records = std::vector<DelimitedRecord>;

TEST(DelimitedReader, Table) {
  const struct {
    std::string in;
    char delimiter;
    Records want;
  } cases[] = {
      {"", ',', {}},
      {"a,b,c\n", ',', {{"a", "b", "c"}}},
      {"a,b\r\nc,d", ',', {{"a", "b"}, {"c", "d"}}},
      {"a,b\r", ',', {{"a", "b"}}},
      {"a\r,b\n", ',', {{"a\r", "b"}}},
      {"\n\r\na\n\n", ',', {{"a"}}},
      {"  \n", ',', {{""}}},
      {"q, p, 2\n", ',', {{"q", "p", "2"}}},
      {"q ,p \n", ',', {{"q ", "p "}}},
      {"q,,1", ',', {{"q", "", "1"}}},
      {"x,\n", ',', {{"x", ""}}},
      // Leading white space is skipped even when it is the delimiter itself.
      {"q\t\t1", '\t', {{"q", "1"}}},
      {"q\tp\t\n", '\t', {{"q", "p", ""}}},
      {"q, p\tx", '\t', {{"q, p", "x"}}},
      {"\xC2\xA0q,\xE3\x80\x80p", ',', {{"q", "p"}}},
      {"\"a,b\",c", ',', {{"a,b", "c"}}},
      {"\"say \"\"hi\"\"\",x", ',', {{"say \"hi\"", "x"}}},
      {"a\"b,c", ',', {{"a\"b", "c"}}},
      {"  \"q\",p", ',', {{"q", "p"}}},
      {"x,\"\"\n", ',', {{"x", ""}}},
      {"\"a\"\n\"b\"", ',', {{"a"}, {"b"}}},
      {"\"multi\r\nline\",2\n", ',', {{"multi\nline", "2"}}},
      {"\"gap\n\nhere\",1\nz", ',', {{"gap\n\nhere", "1"}, {"z"}}},
      {"\"open", ',', {{"open"}}},
      {"\"open\n", ',', {{"open\n"}}},
      // A quote not followed by the delimiter or the line end is kept, and the field goes on past both.
      {"\"ab\"cd,e\nf", ',', {{"ab\"cd,e\nf"}}},
      {"\"a\" ,b", ',', {{"a\" ,b"}}},
      {"\"t\tab\"\tx", '\t', {{"t\tab", "x"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(readDelimitedRecords(c.in, c.delimiter), c.want) << c.in;
}

}  // namespace
}  // namespace tamlo::scoring
