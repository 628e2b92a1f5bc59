#include "scoring/quality_rows.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace tamlo::scoring {

bool operator==(const QualityPair& a, const QualityPair& b) {
  return a.query == b.query && a.passage == b.passage && a.relevance == b.relevance;
}
void PrintTo(const QualityPair& p, std::ostream* os) {
  *os << "{" << p.query << " | " << p.passage << " | " << p.relevance << "}";
}

namespace {

struct Case {
  std::string in;
  QualityRows want;  // when `error` is empty
  std::string error;
};

void check(const Result<QualityRows>& got, const Case& c) {
  if (c.error.empty()) {
    ASSERT_TRUE(got.ok()) << c.in << " -> " << got.error();
    EXPECT_EQ(*got, c.want) << c.in;
  } else {
    ASSERT_FALSE(got.ok()) << c.in;
    EXPECT_EQ(got.error(), c.error) << c.in;
  }
}

TEST(ParseQualityDelimited, Table) {
  const Case cases[] = {
      {"", {}, ""},
      {"query,passage,relevance\n", {}, ""},
      {"Query\tPassage\tGrade\nq1\tp1\t2\n", {{"q1", "p1", 2}}, ""},
      {"  QUERY ,anything at all\nq,p,1\n", {{"q", "p", 1}}, ""},
      {"question,passage,relevance\n", {}, R"(data row 1: relevance "relevance" is not an integer)"},
      // A byte-order mark stays in the first cell, so the header is read as data.
      {"\xEF\xBB\xBFquery,passage,relevance\nq,p,1\n", {}, R"(data row 1: relevance "relevance" is not an integer)"},
      {"q,p,1\nquery,passage,relevance\n", {}, R"(data row 2: relevance "relevance" is not an integer)"},
      // A tab anywhere on the first line, even inside quotes, makes the whole file tab-separated.
      {"q,\"p\twith tab\",1\nq2,p2,0\n", {}, "data row 1: expected 3 fields (query, passage, relevance), got 2"},
      {"q, p, 2\n", {{"q", "p", 2}}, ""},
      {"q ,p\xC2\xA0,1\n", {{"q", "p", 1}}, ""},
      {"q,,1\n", {{"q", "", 1}}, ""},
      {"q\t\t1\n", {}, "data row 1: expected 3 fields (query, passage, relevance), got 2"},
      {"a,b,+3\nc,d,007\ne,f, 4 \ng,h,-1\n", {{"a", "b", 3}, {"c", "d", 7}, {"e", "f", 4}, {"g", "h", -1}}, ""},
      {"a,b,9223372036854775807\nc,d,-9223372036854775808\n", {{"a", "b", INT64_MAX}, {"c", "d", INT64_MIN}}, ""},
      {"a,b,9223372036854775808\n", {}, R"(data row 1: relevance "9223372036854775808" is not an integer)"},
      {"a,b,2.0\n", {}, R"(data row 1: relevance "2.0" is not an integer)"},
      {"a,b,three\n", {}, R"(data row 1: relevance "three" is not an integer)"},
      {"a,b,1_000\n", {}, R"(data row 1: relevance "1_000" is not an integer)"},
      {"a,b,+-1\n", {}, R"(data row 1: relevance "+-1" is not an integer)"},
      {"a,b,\n", {}, R"(data row 1: relevance "" is not an integer)"},
      // Blank lines neither count nor shift the numbering.
      {"   \nq,p,1\n  \t \nq,p,2,x\n", {}, "data row 2: expected 3 fields (query, passage, relevance), got 4"},
      {"q,\"line one\nline two\",1\nr,s,0", {{"q", "line one\nline two", 1}, {"r", "s", 0}}, ""},
      {"\"a \"\"b\"\"\",c,1\r\n", {{"a \"b\"", "c", 1}}, ""},
  };
  for (const Case& c : cases) check(parseQualityDelimited(c.in), c);
}

TEST(ParseQualityDelimited, FirstBadRowReturnsNothingPartial) {
  auto got = parseQualityDelimited("a,b,1\nc,d,x\n");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), R"(data row 2: relevance "x" is not an integer)");
}

TEST(ParseQualityJSON, Table) {
  const Case cases[] = {
      {R"([{"query":"q","passage":"p","relevance":2}])", {{"q", "p", 2}}, ""},
      {" [ ] \n", {}, ""},
      {"null", {}, ""},
      {R"([null,{"QUERY":"q","Passage":"p","relevance":-3,"extra":[1,{}]}])", {{"", "", 0}, {"q", "p", -3}}, ""},
      {"{\"query\":\"a\",\"passage\":\"b\",\"relevance\":1}\n\n{\"Query\":\"c\",\"PASSAGE\":\"d\"}\r\n",
       {{"a", "b", 1}, {"c", "d", 0}},
       ""},
      {R"({"query":" a ","passage":null,"relevance":null})", {{" a ", "", 0}}, ""},
      {R"({"query":"a","query":"b"})", {{"b", "", 0}}, ""},
      {"", {}, "no JSON array and no JSON-Lines rows found"},
      {"\n  \n\t\n", {}, "no JSON array and no JSON-Lines rows found"},
      {"{\n  \"query\": \"a\"\n}\n", {}, "line 1: invalid JSON: unexpected end of JSON input"},
      // The array fails, then the JSON Lines reading fails on its first line, not on the bad element.
      {"[\n{\"query\":\"a\",\"passage\":\"b\",\"relevance\":1.5}\n]",
       {},
       "line 1: invalid JSON: unexpected end of JSON input"},
      {R"([{"query":"a","passage":"b","relevance":1.5}])",
       {},
       "line 1: invalid JSON: json: cannot unmarshal array into value of type qualityPair"},
      {"\n\n{\"query\":\"a\"}\n{}\n{bad}\n",
       {},
       "line 5: invalid JSON: invalid character 'b' looking for beginning of object key string"},
      {R"({"relevance":2.0})",
       {},
       "line 1: invalid JSON: json: cannot unmarshal number 2.0 into field relevance of type int64"},
      {R"({"relevance":1e2})",
       {},
       "line 1: invalid JSON: json: cannot unmarshal number 1e2 into field relevance of type int64"},
      {R"({"relevance":"2"})",
       {},
       "line 1: invalid JSON: json: cannot unmarshal string into field relevance of type int64"},
      {R"({"relevance":9223372036854775808})",
       {},
       "line 1: invalid JSON: json: cannot unmarshal number 9223372036854775808 into field relevance of type int64"},
      {R"({"query":5})", {}, "line 1: invalid JSON: json: cannot unmarshal number 5 into field query of type string"},
      {R"({"passage":true})",
       {},
       "line 1: invalid JSON: json: cannot unmarshal bool into field passage of type string"},
      {"{\"query\":\"a\"} x", {}, "line 1: invalid JSON: invalid character 'x' after top-level value"},
  };
  for (const Case& c : cases) check(parseQualityJSON(c.in), c);
}

TEST(ParseQualityJSON, LineLimitIsTenMebibytesWithTheLineEnd) {
  constexpr std::size_t kLimit = 10 * 1024 * 1024;
  const std::string head = R"({"query":")";
  const std::string tail = R"(","relevance":1})";
  const std::string fits = head + std::string(kLimit - 1 - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(fits.size() + 1, kLimit);

  auto ok = parseQualityJSON("{\"query\":\"first\"}\n" + fits + "\n");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->size(), 2u);

  auto tooLong = parseQualityJSON("{\"query\":\"first\"}\n" + fits + " \n");
  ASSERT_FALSE(tooLong.ok());
  EXPECT_EQ(tooLong.error().rfind("scan: ", 0), 0u) << tooLong.error();

  // The same content as one array is not read line by line and has no such limit.
  auto array = parseQualityJSON("[" + fits + " ]");
  ASSERT_TRUE(array.ok()) << array.error();
}

TEST(FileExtension, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"rows.tsv", ".tsv"},   {"EVAL.JSONL", ".JSONL"}, {"rows.json.bak", ".bak"},
      {"data.json/rows", ""}, {"data.json\\rows", ""},  {"rows", ""},
      {"dir/.json", ".json"}, {"rows.", "."},           {"", ""},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(fileExtension(path), want) << path;
}

class ParseQualityFile : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& content) {
    const std::filesystem::path p = dir_ / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }

  testing_support::TempDir tmp_{"quality_rows_test"};
  const std::filesystem::path& dir_ = tmp_.path();
};

TEST_F(ParseQualityFile, ExtensionAloneChoosesTheReader) {
  // "a,b,1" reads as one delimited row and fails as JSON.
  for (const std::string name : {"EVAL.JSONL", "rows.Json", "rows.json"}) {
    auto got = parseQualityFile(write(name, "a,b,1\n"));
    ASSERT_FALSE(got.ok()) << name;
    EXPECT_EQ(got.error(), "line 1: invalid JSON: invalid character 'a' looking for beginning of value") << name;
  }
  for (const std::string name : {"rows.tsv", "rows.csv", "rows", "rows.txt", "rows.json.bak", "data.json/rows"}) {
    auto got = parseQualityFile(write(name, "a,b,1\n"));
    ASSERT_TRUE(got.ok()) << name << ": " << got.error();
    EXPECT_EQ(*got, (QualityRows{{"a", "b", 1}})) << name;
  }
}

TEST_F(ParseQualityFile, UnreadableFileNamesThePathAsGiven) {
  const std::string path = (dir_ / "missing.tsv").string();
  auto got = parseQualityFile(path);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "read " + path + ": open " + path + ": no such file or directory");
}

}  // namespace
}  // namespace tamlo::scoring
