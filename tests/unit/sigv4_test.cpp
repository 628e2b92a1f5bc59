#include "s3/sigv4.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "crypto/sha256.h"

namespace tamlo::s3 {
namespace {

using std::chrono::system_clock;

// The published SigV4 test suite: its credentials, date, region and service.
const SigningIdentity kSuite{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "us-east-1", "service"};
constexpr const char* kSuiteDate = "20150830T123600Z";

net::HttpRequest suiteRequest(std::string method, std::string url) {
  net::HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.headers = {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", kSuiteDate}};
  return r;
}

std::string suiteAuthorization(const std::string& signature) {
  return "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
         "SignedHeaders=host;x-amz-date, Signature=" +
         signature;
}

TEST(SigV4, PublishedSuiteVectors) {
  struct Case {
    const char* name;
    const char* method;
    const char* url;  // the request line's target, escaped as on the wire
    const char* signature;
  };
  const std::vector<Case> cases = {
      {"get-vanilla", "GET", "/", "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
      {"get-vanilla-empty-query-key", "GET", "/?Param1=value1",
       "a67d582fa61cc504c4bae71f336f98b97f1ea3c7a6bfe1b6e45aec72011b9aeb"},
      {"get-vanilla-query-order-key-case", "GET", "/?Param2=value2&Param1=value1",
       "b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500"},
      {"get-vanilla-query-order-value", "GET", "/?Param1=value2&Param1=value1",
       "5772eed61e12b33fae39ee5e7012498b51d56abc0abb7c60486157bd471c4694"},
      {"get-vanilla-query-unreserved", "GET",
       "/?-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz="
       "-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz",
       "9c3e54bfcdf0b19771a7f523ee5669cdf59bc7cc0884027167c21bb143a40197"},
      {"get-vanilla-utf8-query", "GET", "/?%E1%88%B4=bar",
       "2cdec8eed098649ff3a119c94853b13c643bcf08f8b0a1d91e12c9027818dd04"},
      {"get-utf8", "GET", "/%E1%88%B4", "8318018e0b0f223aa2bbf98705b62bb787dc9c0e678f255a891fd03141be5d85"},
      {"get-space", "GET", "/example%20space/", "652487583200325589f1fba4c7e578f72c47cb61beeca81406b39ddec1366741"},
      {"post-vanilla", "POST", "/", "5da7c1a2acd57cee7505fc6676e4e544621c30862966e37dddb68e92efbe5d6b"},
      {"post-vanilla-query", "POST", "/?Param1=value1",
       "28038455d6de14eafc1f9222cf5aa6f1a96197d7deb8263271d420d138af7f11"},
  };
  for (const Case& c : cases) {
    const net::HttpRequest r = suiteRequest(c.method, std::string("https://example.amazonaws.com") + c.url);
    EXPECT_EQ(authorization(r, kSuite, kSuiteDate, kEmptyPayloadHash), suiteAuthorization(c.signature)) << c.name;
  }
}

TEST(SigV4, PublishedCanonicalRequest) {
  // get-vanilla-query-order-key-case.creq
  const net::HttpRequest r = suiteRequest("GET", "https://example.amazonaws.com/?Param2=value2&Param1=value1");
  EXPECT_EQ(canonicalRequest(r, kEmptyPayloadHash),
            "GET\n/\nParam1=value1&Param2=value2\nhost:example.amazonaws.com\nx-amz-date:20150830T123600Z\n\n"
            "host;x-amz-date\ne3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(SigV4, PublishedSigningKey) {
  // The derivation example of the signature documentation (IAM, 2012-02-15).
  EXPECT_EQ(crypto::lowerHex(
                deriveSigningKey("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "20120215", "us-east-1", "iam")),
            "f4780e2d9f65fa895f9c67b32ce1baf0b0d8a43505a000a1a9e090d414db404d");
}

TEST(SigV4, SignMatchesPublishedS3Examples) {
  // The S3 documentation's examples with exactly this client's signed headers (host, content hash, date).
  const SigningIdentity who{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "us-east-1", "s3"};
  const auto when = system_clock::from_time_t(1369353600);  // 2013-05-24T00:00:00Z
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://examplebucket.s3.amazonaws.com/?max-keys=2&prefix=J",
       "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
      {"https://examplebucket.s3.amazonaws.com/?lifecycle",
       "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
  };
  for (const auto& [url, signature] : cases) {
    net::HttpRequest r;
    r.url = url;
    signAt(r, who, kEmptyPayloadHash, when);
    const net::Headers want = {
        {"Host", "examplebucket.s3.amazonaws.com"},
        {"x-amz-date", "20130524T000000Z"},
        {"x-amz-content-sha256", std::string(kEmptyPayloadHash)},
        {"Authorization",
         "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
         "SignedHeaders=host;x-amz-content-sha256;x-amz-date, Signature=" +
             signature},
    };
    EXPECT_EQ(r.headers, want) << url;
  }
}

TEST(SigV4, SignReplacesEarlierValuesAndSignsOnlyItsOwnHeaders) {
  const SigningIdentity who{"AK", "SK", "auto", "s3"};
  net::HttpRequest r;
  r.url = "http://127.0.0.1:9000";  // no path at all
  r.headers = {{"X-AMZ-DATE", "stale"},
               {"authorization", "stale"},
               {"Content-Type", "text/plain"},
               {"User-Agent", "x"}};
  signAt(r, who, kEmptyPayloadHash, system_clock::from_time_t(1767225600));  // 2026-01-01T00:00:00Z

  std::vector<std::string> dates;
  int auths = 0;
  for (const auto& [name, value] : r.headers) {
    if (name == "x-amz-date" || name == "X-AMZ-DATE") dates.push_back(value);
    if (name == "Authorization" || name == "authorization") ++auths;
  }
  EXPECT_EQ(dates, std::vector<std::string>{"20260101T000000Z"});
  EXPECT_EQ(auths, 1);
  EXPECT_EQ(r.headers.front(), (std::pair<std::string, std::string>{"Content-Type", "text/plain"}));

  const std::string creq = canonicalRequest(r, kEmptyPayloadHash);
  EXPECT_EQ(creq, "GET\n/\n\nhost:127.0.0.1:9000\nx-amz-content-sha256:" + std::string(kEmptyPayloadHash) +
                      "\nx-amz-date:20260101T000000Z\n\nhost;x-amz-content-sha256;x-amz-date\n" +
                      std::string(kEmptyPayloadHash));
  EXPECT_NE(r.headers.back().second.find("Credential=AK/20260101/auto/s3/aws4_request, "), std::string::npos);
}

TEST(SigV4, CanonicalQuery) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"prefix=docs%2F&max-keys=1000&list-type=2&continuation-token=t",
       "continuation-token=t&list-type=2&max-keys=1000&prefix=docs%2F"},
      // Form encoding decoded first: "+" and %20 are both a space, written %20 and never "+".
      {"prefix=a+b%20c", "prefix=a%20b%20c"},
      {"prefix=%7Efoo~/bar", "prefix=~foo~%2Fbar"},
      {"p=%2B%3D", "p=%2B%3D"},
      {"lifecycle", "lifecycle="},
      {"a=", "a="},
      {"b=2&a=1&b=1", "a=1&b=1&b=2"},
      // Order of the escaped names: "%C3%A9" before "~", although the raw byte 0xC3 is above "~".
      {"~=1&%C3%A9=2", "%C3%A9=2&~=1"},
      // Pairs a server cannot decode are left out.
      {"a=%zz&b=1&c;d=2&&", "b=1"},
  };
  for (const auto& [raw, want] : cases) EXPECT_EQ(canonicalQueryString(parseQuery(raw)), want) << raw;
}

TEST(SigV4, Escaping) {
  EXPECT_EQ(sigv4Escape("Az09-._~ /+=%é"), "Az09-._~%20%2F%2B%3D%25%C3%A9");

  const std::vector<std::pair<std::string, std::string>> paths = {
      {"notes/a b.txt", "notes/a%20b.txt"},
      {"$&+:=@-_.~", "$&+:=@-_.~"},
      {"x;y,z?w%v#u", "x%3By%2Cz%3Fw%25v%23u"},
      {"résumé/ü.txt", "r%C3%A9sum%C3%A9/%C3%BC.txt"},
      {"/lead//double/", "/lead//double/"},
      {"", ""},
      {"tab\there", "tab%09here"},
  };
  for (const auto& [key, want] : paths) EXPECT_EQ(encodeS3Path(key), want) << key;
}

TEST(SigV4, CanonicalHeaders) {
  const net::Headers headers = {{"X-Amz-Meta-B", "  two   spaces  "},
                                {"x-amz-meta-a", "1"},
                                {"x-amz-meta-a", "second value ignored"},
                                {"Content-Type", "x"},
                                {"Host", "ignored.example"}};
  const CanonicalHeaders c = canonicalizeHeaders(headers, "store.example:8443");
  EXPECT_EQ(c.block, "host:store.example:8443\nx-amz-meta-a:1\nx-amz-meta-b:two   spaces\n");
  EXPECT_EQ(c.signedList, "host;x-amz-meta-a;x-amz-meta-b");
}

TEST(SigV4, CanonicalUriIsTheWirePath) {
  net::HttpRequest r;
  r.url = "https://user@store.example:8443/base/bucket/" + encodeS3Path("a b/c+d.txt") + "?x=1#frag";
  const std::string creq = canonicalRequest(r, kEmptyPayloadHash);
  EXPECT_TRUE(creq.starts_with("GET\n/base/bucket/a%20b/c+d.txt\nx=1\nhost:store.example:8443\n")) << creq;
}

TEST(SigV4, AmzDate) {
  EXPECT_EQ(amzDate(system_clock::from_time_t(1440938160)), "20150830T123600Z");
  EXPECT_EQ(amzDate(system_clock::from_time_t(0) + std::chrono::milliseconds(999)), "19700101T000000Z");
}

TEST(SigV4, ASessionTokenIsSentAndSigned) {
  const auto when = std::chrono::system_clock::from_time_t(1767225600);
  auto signedWith = [&](std::string token) {
    net::HttpRequest r;
    r.url = "http://127.0.0.1:9000/docs";
    signAt(r, SigningIdentity{"ASIA", "SK", "auto", "s3", std::move(token)}, kEmptyPayloadHash, when);
    return r;
  };
  const net::HttpRequest plain = signedWith("");
  const net::HttpRequest temporary = signedWith("FwoG/to+ken=");
  auto header = [](const net::HttpRequest& r, std::string_view name) {
    for (const auto& [n, v] : r.headers) {
      if (n == name) return v;
    }
    return std::string("<none>");
  };
  EXPECT_EQ(header(plain, "x-amz-security-token"), "<none>");
  EXPECT_EQ(header(temporary, "x-amz-security-token"), "FwoG/to+ken=");
  EXPECT_NE(header(temporary, "Authorization")
                .find("SignedHeaders=host;x-amz-content-sha256;x-amz-date;x-amz-security-token, "),
            std::string::npos);
  EXPECT_NE(canonicalRequest(temporary, kEmptyPayloadHash).find("\nx-amz-security-token:FwoG/to+ken=\n"),
            std::string::npos);
  EXPECT_NE(signedWith("other").headers.back().second, temporary.headers.back().second);
}

}  // namespace
}  // namespace tamlo::s3
