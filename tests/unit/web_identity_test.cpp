/*
 * Tests the STS AssumeRoleWithWebIdentity client: parsing the XML answer into credentials, the UTC
 * timestamp parser, the default endpoint and form body, and the full call against a scripted local
 * HTTP server. stsAnswer wraps a credentials fragment in a complete response, so each case varies
 * only that part. The end-to-end test reads the token from a temporary file and checks the exact
 * request sent. It then swaps the server's reply to reach the HTTP error and missing-file paths,
 * checking that the token never appears in error text.
 */
#include "s3/web_identity.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "scripted_http_server.h"
#include "test_support.h"

namespace tamlo::s3 {
namespace {

using std::chrono::system_clock;
using testing_support::okResponse;
using testing_support::Reply;
using testing_support::ScriptedServer;
using testing_support::TempDir;

// The credentials text is spliced between the Credentials tags as is, so callers can pass partial
// or empty fragments.
std::string stsAnswer(std::string_view credentials) {
  return "<AssumeRoleWithWebIdentityResponse xmlns=\"https://sts.amazonaws.com/doc/2011-06-15/\">"
         "<AssumeRoleWithWebIdentityResult><SubjectFromWebIdentityToken>system:serviceaccount:ns:sa"
         "</SubjectFromWebIdentityToken><AssumedRoleUser><Arn>arn:aws:sts::1:assumed-role/r/s</Arn>"
         "<AssumedRoleId>AROA:s</AssumedRoleId></AssumedRoleUser><Credentials>" +
         std::string(credentials) +
         "</Credentials><Audience>sts.amazonaws.com</Audience></AssumeRoleWithWebIdentityResult>"
         "<ResponseMetadata><RequestId>r-1</RequestId></ResponseMetadata></AssumeRoleWithWebIdentityResponse>";
}

// The Expiration 2026-01-01T01:00:00Z is 1767225600 + 3600 = 1767229200 seconds since the epoch,
// the value asserted below.
const std::string kCredentials =
    "<SessionToken>FwoG+token/=</SessionToken><SecretAccessKey>wJal/secret</SecretAccessKey>"
    "<Expiration>2026-01-01T01:00:00Z</Expiration><AccessKeyId>ASIAEXAMPLE</AccessKeyId>";

TEST(WebIdentity, ParsesTheCredentialsOfAnAnswer) {
  auto got = parseAssumeRoleWithWebIdentityResponse(stsAnswer(kCredentials));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->accessKeyID, "ASIAEXAMPLE");
  EXPECT_EQ(got->secretKey, "wJal/secret");
  EXPECT_EQ(got->sessionToken, "FwoG+token/=");
  EXPECT_EQ(got->expiration, system_clock::from_time_t(1767229200));
}

// Lacking a session token and expiration, or lacking all credentials, gives the same
// incomplete-credentials error. A present but unparseable Expiration gives the timestamp error
// instead. A different root element and an unclosed root are reported as XML errors.
TEST(WebIdentity, RefusesAnswersWithoutUsableCredentials) {
  struct Case {
    std::string xml, error;
  };
  const Case cases[] = {
      {"<ErrorResponse><Error><Code>InvalidIdentityToken</Code></Error></ErrorResponse>",
       "expected element type <AssumeRoleWithWebIdentityResponse> but have <ErrorResponse>"},
      {stsAnswer("<AccessKeyId>A</AccessKeyId><SecretAccessKey>S</SecretAccessKey>"),
       "the answer holds no complete credentials"},
      {stsAnswer(""), "the answer holds no complete credentials"},
      {stsAnswer("<AccessKeyId>A</AccessKeyId><SecretAccessKey>S</SecretAccessKey><SessionToken>T</SessionToken>"
                 "<Expiration>tomorrow</Expiration>"),
       "invalid timestamp \"tomorrow\""},
      {"<AssumeRoleWithWebIdentityResponse>", "XML syntax error at byte 34: Start-end tags mismatch"},
  };
  for (const Case& c : cases) {
    auto got = parseAssumeRoleWithWebIdentityResponse(c.xml);
    ASSERT_FALSE(got) << c.xml;
    EXPECT_EQ(got.error(), c.error);
  }
}

// Fractional seconds are dropped, so .123 gives the same second. A lowercase t and z are accepted,
// and +00:00 is accepted while any other offset is refused. A space separator, an unpadded month
// or a missing zone is also refused.
TEST(WebIdentity, TimestampsAreUtc) {
  struct Case {
    const char* text;
    long long unix;  // -1: refused
  };
  const Case cases[] = {
      {"2026-01-01T00:00:00Z", 1767225600}, {"2026-01-01T00:00:00.123Z", 1767225600},
      {"2026-01-01t00:00:01z", 1767225601}, {"2026-01-01T00:00:00+00:00", 1767225600},
      {"2026-01-01T00:00:00+02:00", -1},    {"2026-01-01 00:00:00Z", -1},
      {"2026-1-01T00:00:00Z", -1},          {"2026-01-01T00:00:00", -1},
  };
  for (const Case& c : cases) {
    auto got = parseAwsTimestamp(c.text);
    if (c.unix < 0) {
      EXPECT_FALSE(got) << c.text;
      continue;
    }
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(system_clock::to_time_t(*got), c.unix) << c.text;
  }
}

// Both "auto" and an empty region map to the global endpoint. The form fields come out in key
// order. Values are form-encoded, so the space becomes + and ':', '/', '+' and '=' become percent
// escapes.
TEST(WebIdentity, EndpointAndForm) {
  EXPECT_EQ(defaultStsEndpoint("eu-west-1"), "https://sts.eu-west-1.amazonaws.com");
  EXPECT_EQ(defaultStsEndpoint("auto"), "https://sts.amazonaws.com");
  EXPECT_EQ(defaultStsEndpoint(""), "https://sts.amazonaws.com");
  const WebIdentitySettings s{"", "arn:aws:iam::123:role/ingest", "run 1", ""};
  EXPECT_EQ(assumeRoleWithWebIdentityForm(s, "eyJ.a+b/c="),
            "Action=AssumeRoleWithWebIdentity&RoleArn=arn%3Aaws%3Aiam%3A%3A123%3Arole%2Fingest&RoleSessionName=run+1"
            "&Version=2011-06-15&WebIdentityToken=eyJ.a%2Bb%2Fc%3D");
}

TEST(WebIdentity, CallsStsWithTheTokenOfTheFileAndKeepsItOutOfErrors) {
  TempDir dir("web-identity");
  const std::string tokenFile = (dir.path() / "token").string();
  // The file ends in a newline, but the expected form uses "secret-jwt", so the token is read
  // without it.
  std::ofstream(tokenFile) << "secret-jwt\n";
  std::string answer = okResponse(stsAnswer(kCredentials));
  // The handler captures answer by reference, so assigning answer later changes what the following
  // calls receive.
  ScriptedServer server([&](const std::string&) { return Reply{answer}; });
  const WebIdentitySettings s{server.url("/"), "arn:r", "sess", tokenFile};

  auto got = assumeRoleWithWebIdentity(s);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->accessKeyID, "ASIAEXAMPLE");
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string request = server.requests()[0];
  EXPECT_TRUE(request.starts_with("POST / HTTP/1.1\r\n")) << request;
  EXPECT_NE(request.find("Content-Type: application/x-www-form-urlencoded; charset=utf-8\r\n"), std::string::npos);
  // The body must be exactly the form built from the file's token, and no Authorization header may
  // be sent.
  EXPECT_TRUE(request.ends_with("\r\n\r\n" + assumeRoleWithWebIdentityForm(s, "secret-jwt"))) << request;
  EXPECT_EQ(request.find("Authorization"), std::string::npos);

  const std::string refusal =
      "<ErrorResponse><Error><Type>Sender</Type><Code>InvalidIdentityToken</Code></Error></ErrorResponse>";
  // A raw 400 status line with a matching Content-Length makes the client report both the status
  // and the body.
  answer = "HTTP/1.1 400 Bad Request\r\nContent-Length: " + std::to_string(refusal.size()) + "\r\n\r\n" + refusal;
  auto refused = assumeRoleWithWebIdentity(s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "assume role with web identity: HTTP 400: " + refusal);

  // A token file that does not exist fails before any request, and the error names the path.
  auto missing = assumeRoleWithWebIdentity({server.url("/"), "arn:r", "sess", tokenFile + ".gone"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "assume role with web identity: open " + tokenFile + ".gone: no such file or directory");
  // Neither the HTTP failure nor the file failure may echo the token.
  for (const auto& error : {refused.error(), missing.error()}) {
    EXPECT_EQ(error.find("secret-jwt"), std::string::npos);
  }
}

}  // namespace
}  // namespace tamlo::s3
