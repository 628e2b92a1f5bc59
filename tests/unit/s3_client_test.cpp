/*
 * Checks how the S3 client is built, its query encoding and error wording, and the keys refused
 * before any request. Tests that must not reach a store point the client at port 1 of the
 * loopback, so any request that is sent fails.
 */
#include "s3/s3_client.h"

#include <gtest/gtest.h>

#include <string>

#include "s3/s3_items.h"

namespace tamlo::s3 {
namespace {

// All trailing slashes are removed but a path is kept, and an empty region becomes "auto".
TEST(S3Client, NewS3ClientTrimsEndpointAndDefaultsRegion) {
  const S3Client c = newS3Client("AK", "SK", "https://store.example:9000///", "");
  EXPECT_EQ(c.endpoint, "https://store.example:9000");
  ASSERT_NE(c.credentials, nullptr);
  auto keys = c.credentials->current();
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->accessKeyID, "AK");
  EXPECT_EQ(keys->secretKey, "SK");
  EXPECT_EQ(keys->sessionToken, "");
  EXPECT_EQ(c.region, "auto");
  EXPECT_EQ(c.timeout.count(), 60000);
  EXPECT_EQ(newS3Client("AK", "SK", "http://h/base", "eu-west-3").region, "eu-west-3");
  EXPECT_EQ(newS3Client("AK", "SK", "http://h/base", "eu-west-3").endpoint, "http://h/base");
}

// Credentials that cannot be had end the request before anything is sent.
class NoCredentials : public CredentialsProvider {
 public:
  Result<AwsCredentials> current() const override { return makeError("assume role with web identity: down"); }
};

// The credentials error is wrapped with the operation and its bucket and key, "list b/p/" or "get
// b/k".
TEST(S3Client, ACredentialsFailureIsTheRequestsError) {
  const S3Client c = newS3Client(std::make_shared<const NoCredentials>(), "http://127.0.0.1:1", "");
  auto listed = c.listObjectsPage("b", "p/", "");
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "list b/p/: assume role with web identity: down");
  auto got = c.getObject("b", "k");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "get b/k: assume role with web identity: down");
}

// Pairs come out sorted by name. Spaces become '+' and '~' is kept, while other reserved
// characters and each UTF-8 byte are percent-encoded, so ü becomes %C3%BC.
TEST(S3Client, QueryIsFormEncodedInNameOrder) {
  EXPECT_EQ(formEncodeQuery({}), "");
  EXPECT_EQ(
      formEncodeQuery(
          {{"prefix", "my docs/ü~+=&%"}, {"max-keys", "1000"}, {"list-type", "2"}, {"continuation-token", "1/Ab+c=="}}),
      "continuation-token=1%2FAb%2Bc%3D%3D&list-type=2&max-keys=1000&prefix=my+docs%2F%C3%BC~%2B%3D%26%25");
  EXPECT_EQ(formEncodeQuery({{"a b", ""}}), "a+b=");
}

// A body of exactly 300 bytes is kept whole; at 302 it is cut to 300 and "..." is appended.
TEST(S3Client, StatusErrorCutsTheBodyAt300Bytes) {
  EXPECT_EQ(httpStatusError(404, ""), "HTTP 404: ");
  EXPECT_EQ(httpStatusError(403, "<Error/>"), "HTTP 403: <Error/>");
  const std::string exact(300, 'x');
  EXPECT_EQ(httpStatusError(500, exact), "HTTP 500: " + exact);
  EXPECT_EQ(httpStatusError(500, exact + "yz"), "HTTP 500: " + exact + "...");
}

TEST(S3Items, RefusedKeysFailBeforeAnyRequest) {
  // Nothing listens on this endpoint: a key that got past the checks would fail with a "get" error.
  const S3Client c = newS3Client("AK", "SK", "http://127.0.0.1:1", "");
  const std::string pdf = "PDF support not yet implemented — pre-convert with pdftotext first";
  const std::string binary = "binary file type, not ingestible as text";
  struct Case {
    const char* key;
    std::string error;
  };
  // The extension is matched without regard to case and only in the last path segment: "x/.gz"
  // counts as compressed, while "notes.txt/final" and "dir.zip/readme" are fetched.
  const Case cases[] = {
      {"report.PDF", pdf},
      {"a/b.pdf", pdf},
      {"archive.ZIP", binary},
      {"dir/photo.Jpeg", binary},
      {"win\\lib.DLL", binary},
      {"x/.gz", binary},
      {"notes.txt/final", "get b/notes.txt/final: "},
      {"dir.zip/readme", "get b/dir.zip/readme: "},
      {"pdf", "get b/pdf: "},
  };
  for (const Case& k : cases) {
    auto got = fetchObjectText(c, "b", k.key);
    ASSERT_FALSE(got.ok()) << k.key;
    EXPECT_TRUE(got.error().starts_with(k.error)) << k.key << " -> " << got.error();
    // A key that got past the checks must also carry the connection's reason after the prefix, not
    // the bare prefix alone.
    if (k.error.ends_with(": ")) {
      EXPECT_NE(got.error(), k.error) << k.key;
    }
  }
}

}  // namespace
}  // namespace tamlo::s3
