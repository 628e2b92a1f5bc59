#include "s3/ini_file.h"

#include <gtest/gtest.h>

#include <string>

namespace tamlo::s3 {
namespace {

TEST(IniFile, ParsesTheSharedFileDialect) {
  struct Case {
    const char* name;
    std::string text;
    IniFile want;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"keys trimmed, names lower-cased, values keep their case",
       "[default]\n  \n\tAWS_Access_Key_ID =  AKID  \naws_secret_access_key=Se/cr+et=\n",
       {{"default", {{"aws_access_key_id", "AKID"}, {"aws_secret_access_key", "Se/cr+et="}}}}},
      {"comments, CRLF and a header with spaces inside its brackets",
       "# top\r\n; also a comment\r\n[ profile  dev ]\r\nregion = eu-west-1\r\n",
       {{"profile  dev", {{"region", "eu-west-1"}}}}},
      {"nested settings under an empty key are not credentials",
       "[default]\ns3 =\n  aws_access_key_id = nested\n  max_concurrent_requests = 10\nregion = us-east-2\n",
       {{"default", {{"s3", ""}, {"region", "us-east-2"}}}}},
      {"indentation counts against the key line above, not the margin",
       "[a]\n  x = 1\n  y = 2\n    nested = 3\n[b]\n    z = 4\n",
       {{"a", {{"x", "1"}, {"y", "2"}}}, {"b", {{"z", "4"}}}}},
      {"a repeated section adds to the first, the last value of a key wins",
       "[a]\nx = 1\ny = 2\n[b]\nx = 3\n[a]\nx = 4\n",
       {{"a", {{"x", "4"}, {"y", "2"}}}, {"b", {{"x", "3"}}}}},
      {"lines before any section, lines without '=', empty keys and broken headers are skipped",
       "x = orphan\n[ok]\njust words\n= nokey\nv = a=b\n[broken\ny = lost\n",
       {{"ok", {{"v", "a=b"}}}}},
      {"no final line feed", "[p]\nk = v", {{"p", {{"k", "v"}}}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseIni(c.text), c.want) << c.name;
  }
}

}  // namespace
}  // namespace tamlo::s3
