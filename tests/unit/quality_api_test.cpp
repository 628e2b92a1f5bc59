#include "scoring/quality_api.h"

#include <gtest/gtest.h>

#include <string>

#include "net/reason_phrase.h"

namespace tamlo::scoring {
namespace {

TEST(QualityRequestBody, MembersInKeyOrderAndRowsInFileOrder) {
  const QualityRows rows = {{"a<b", "p \"x\"", 2}, {"é", "", -1}};
  EXPECT_EQ(qualityRequestBody(rows, 10, "pro"),
            R"({"k":10,"model":"pro","pairs":[{"query":"a\u003cb","passage":"p \"x\"","relevance":2},)"
            R"({"query":"é","passage":"","relevance":-1}]})");
  EXPECT_EQ(qualityRequestBody({{"q", "p", 0}}, 0, "turbo"),
            R"({"k":0,"model":"turbo","pairs":[{"query":"q","passage":"p","relevance":0}]})");
}

TEST(DecodeQualityScoreResult, ReadsTheRecord) {
  auto got = decodeQualityScoreResult(
      R"({"model":"x","Queries":[{"query":"q1","NDCG_at_k":0.5,"ranked":[)"
      R"({"passage":"p","relevance":2,"cosine":0.25,"rank":1}]},null],"mean_ndcg_at_k":0.25,"tokens_used":12})");
  ASSERT_TRUE(got.ok()) << got.error();
  ASSERT_EQ(got->queries.size(), 2u);
  EXPECT_EQ(got->queries[0].query, "q1");
  EXPECT_EQ(got->queries[0].ndcgAtK, 0.5);
  ASSERT_EQ(got->queries[0].ranked.size(), 1u);
  EXPECT_EQ(got->queries[0].ranked[0].passage, "p");
  EXPECT_EQ(got->queries[0].ranked[0].relevance, 2);
  EXPECT_EQ(got->queries[0].ranked[0].cosine, 0.25);
  EXPECT_EQ(got->queries[0].ranked[0].rank, 1);
  EXPECT_EQ(got->queries[1].query, "");
  EXPECT_EQ(got->meanNDCGAtK, 0.25);
  EXPECT_EQ(got->tokensUsed, 12);

  auto empty = decodeQualityScoreResult("null");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->queries.empty());
  EXPECT_EQ(empty->tokensUsed, 0);
}

TEST(DecodeQualityScoreResult, Errors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "unexpected end of JSON input"},
      {"ok", "invalid character 'o' looking for beginning of value"},
      {"[]", "json: cannot unmarshal array into value of type qualityScoreResult"},
      {R"({"queries":"x"})", "json: cannot unmarshal string into field queries of type []qualityQueryScore"},
      {R"({"queries":[1]})", "json: cannot unmarshal number 1 into value of type qualityQueryScore"},
      {R"({"queries":[{"ranked":[{"rank":1.5}]}]})", "json: cannot unmarshal number 1.5 into field rank of type int64"},
      {R"({"tokens_used":"12"})", "json: cannot unmarshal string into field tokens_used of type int64"},
      {R"({"mean_ndcg_at_k":1e400})", "json: cannot unmarshal number 1e400 into field mean_ndcg_at_k of type float64"},
  };
  for (const auto& [body, want] : cases) {
    auto got = decodeQualityScoreResult(body);
    ASSERT_FALSE(got.ok()) << body;
    EXPECT_EQ(got.error(), want) << body;
  }
}

TEST(QualityErrorMessage, Table) {
  const struct {
    std::string body;
    long status;
    std::string want;
  } cases[] = {
      {R"({"error":"invalid key"})", 401, "invalid key"},
      {R"({"Error":"boom","code":7})", 500, "boom"},
      {R"({"error":"a","error":null})", 500, "a"},
      {R"({"error":5})", 500, R"({"error":5})"},
      {R"({"error":""})", 500, R"({"error":""})"},
      {R"({"message":"x"})", 400, R"({"message":"x"})"},
      {"  oops\n", 500, "oops"},
      {"", 500, "Internal Server Error"},
      {" \r\n", 503, "Service Unavailable"},
      {"", 502, "Bad Gateway"},
      {"", 201, "Created"},
      {"", 599, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(qualityErrorMessage(c.body, c.status), c.want) << c.body << c.status;
}

TEST(ReasonPhrase, FollowsTheRegistry) {
  const std::pair<long, std::string> cases[] = {
      {200, "OK"},
      {204, "No Content"},
      {401, "Unauthorized"},
      {404, "Not Found"},
      {413, "Content Too Large"},
      {422, "Unprocessable Content"},
      {429, "Too Many Requests"},
      {504, "Gateway Timeout"},
      {306, ""},
      {418, ""},
      {299, ""},
      {0, ""},
  };
  for (const auto& [status, want] : cases) EXPECT_EQ(net::reasonPhrase(status), want) << status;
}

}  // namespace
}  // namespace tamlo::scoring
