#include "s3/s3_uri.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamlo::s3 {
namespace {

TEST(ParseS3URI, SplitsBucketAndPrefix) {
  struct Case {
    std::string uri, bucket, prefix;
  };
  const std::vector<Case> cases = {
      {"s3://bucket", "bucket", ""},
      {"s3://bucket/", "bucket", ""},
      {"s3://bucket/docs/", "bucket", "docs/"},
      {"s3://bucket/a//b/c", "bucket", "a//b/c"},
      {"r2://bucket/x", "bucket", "x"},
      {"bucket/plain", "bucket", "plain"},  // the scheme is only removed when present
      {"s3://r2://b/p", "b", "p"},          // both prefixes, in that order
      {"s3://b/my docs/ü", "b", "my docs/ü"},
  };
  for (const Case& c : cases) {
    auto got = parseS3URI(c.uri);
    ASSERT_TRUE(got.ok()) << c.uri << ": " << got.error();
    EXPECT_EQ(got->bucket, c.bucket) << c.uri;
    EXPECT_EQ(got->prefix, c.prefix) << c.uri;
  }
}

TEST(ParseS3URI, EmptyBucketIsAnError) {
  for (const std::string uri : {"s3://", "s3:///docs", "r2://", "", "/x"}) {
    auto got = parseS3URI(uri);
    ASSERT_FALSE(got.ok()) << uri;
    EXPECT_EQ(got.error(), "empty bucket in \"" + uri + "\"");
  }
  // The whole URI is quoted with escapes, unchanged otherwise.
  EXPECT_EQ(parseS3URI("s3:///\t").error(), "empty bucket in \"s3:///\\t\"");
}

}  // namespace
}  // namespace tamlo::s3
