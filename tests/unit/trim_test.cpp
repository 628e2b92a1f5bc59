#include "text/trim.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamlo {
namespace {

TEST(TrimSpace, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"key\n", "key"},
      {"  a b  ", "a b"},
      {"\xC2\xA0key\xC2\x85", "key"},                  // no-break space, next line
      {"\xE2\x80\x83k\xE2\x80\xA8\xE3\x80\x80", "k"},  // em space, line separator, ideographic space
      {"\xE2\x81\x9Fk\xE1\x9A\x80", "k"},              // medium math space, ogham space mark
      {"k\xE2\x80\x8B", "k\xE2\x80\x8B"},              // zero-width space is not white space
      {"\xC2\xA1k\xC2\xA1", "\xC2\xA1k\xC2\xA1"},      // inverted exclamation marks stay
      {"\x1c"
       "k",
       "\x1c"
       "k"},  // file separator: not white space here
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(trimSpace(in), want) << in;
}

}  // namespace
}  // namespace tamlo
