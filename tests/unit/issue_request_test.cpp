#include "cmd_auth/issue_request.h"

#include <gtest/gtest.h>

namespace tamlo::auth {
namespace {

TEST(DecodeIssueResponse, MembersMatchWithoutRegardToCase) {
  Result<IssueResponse> r = decodeIssueResponse(
      R"({"CERT_PEM":"c","ca_pem":"a","Serial":"5f3a","cert_id":"id","extra":[1,2],"ca_pem":"last wins"})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->certPem, "c");
  EXPECT_EQ(r->caPem, "last wins");
  EXPECT_EQ(r->serial, "5f3a");
  EXPECT_EQ(r->certId, "id");
}

TEST(DecodeIssueResponse, MissingAndNullStayEmpty) {
  for (const char* body : {R"({"serial":null})", "{}", "null"}) {
    Result<IssueResponse> r = decodeIssueResponse(body);
    ASSERT_TRUE(r.ok()) << body << ": " << r.error();
    EXPECT_EQ(r->certPem, "");
    EXPECT_EQ(r->serial, "");
  }
}

TEST(DecodeIssueResponse, DecoderErrors) {
  const struct {
    const char* body;
    const char* error;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"<html>", "invalid character '<' looking for beginning of value"},
      {"[1]", "json: cannot unmarshal array into value of type object"},
      {R"({"serial":12})", "json: cannot unmarshal number into field serial of type string"},
      {R"({"cert_pem":{}})", "json: cannot unmarshal object into field cert_pem of type string"},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeIssueResponse(c.body).error(), c.error) << c.body;
}

}  // namespace
}  // namespace tamlo::auth
