#include "s3/list_bucket_result.h"

#include <gtest/gtest.h>

namespace tamlo::s3 {
namespace {

TEST(ListBucketResult, DecodesAPageInDocumentOrder) {
  const auto page = decodeListBucketResult(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
      "<Name>b</Name><IsTruncated>true</IsTruncated><KeyCount>3</KeyCount>"
      "<NextContinuationToken>1/Ab+c==</NextContinuationToken>"
      "<Contents><Key>z last.txt</Key><Size>12</Size><ETag>&quot;abc&quot;</ETag>"
      "<LastModified>2026-01-02T03:04:05.000Z</LastModified><StorageClass>STANDARD</StorageClass></Contents>"
      "<Contents><Key>docs/</Key><Size>0</Size></Contents>"
      "<Contents><ETag>e</ETag><Key><![CDATA[a&b <c>]]></Key><Size> 9223372036854775807 </Size></Contents>"
      "</ListBucketResult>");
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_TRUE(page->isTruncated);
  EXPECT_EQ(page->nextContinuationToken, "1/Ab+c==");
  ASSERT_EQ(page->contents.size(), 3u);
  EXPECT_EQ(page->contents[0].key, "z last.txt");
  EXPECT_EQ(page->contents[0].size, 12);
  EXPECT_EQ(page->contents[0].etag, "\"abc\"");
  EXPECT_EQ(page->contents[0].lastModified, "2026-01-02T03:04:05.000Z");
  EXPECT_EQ(page->contents[1].key, "docs/");
  EXPECT_EQ(page->contents[1].etag, "");
  EXPECT_EQ(page->contents[2].key, "a&b <c>");
  EXPECT_EQ(page->contents[2].size, 9223372036854775807);
}

TEST(ListBucketResult, AnyNamespaceOrPrefixAndMissingFields) {
  const auto prefixed = decodeListBucketResult(
      "<s3:ListBucketResult xmlns:s3=\"urn:x\"><s3:IsTruncated>false</s3:IsTruncated>"
      "<s3:Contents><s3:Key>k</s3:Key></s3:Contents></s3:ListBucketResult>");
  ASSERT_TRUE(prefixed.ok()) << prefixed.error();
  EXPECT_FALSE(prefixed->isTruncated);
  ASSERT_EQ(prefixed->contents.size(), 1u);
  EXPECT_EQ(prefixed->contents[0].key, "k");
  EXPECT_EQ(prefixed->contents[0].size, 0);

  const auto bare = decodeListBucketResult("<ListBucketResult/>");
  ASSERT_TRUE(bare.ok()) << bare.error();
  EXPECT_FALSE(bare->isTruncated);
  EXPECT_TRUE(bare->nextContinuationToken.empty());
  EXPECT_TRUE(bare->contents.empty());
}

TEST(ListBucketResult, KeepsWhiteSpaceInKeys) {
  const auto page = decodeListBucketResult(
      "<ListBucketResult><Contents><Key> </Key></Contents><Contents><Key>\ta b\n</Key></Contents>"
      "</ListBucketResult>");
  ASSERT_TRUE(page.ok()) << page.error();
  ASSERT_EQ(page->contents.size(), 2u);
  EXPECT_EQ(page->contents[0].key, " ");
  EXPECT_EQ(page->contents[1].key, "\ta b\n");
}

TEST(ListBucketResult, Rejects) {
  struct Case {
    const char* xml;
    const char* error;  // a prefix of the message
  };
  const Case cases[] = {
      {"", "XML syntax error"},
      {"<ListBucketResult><Contents>", "XML syntax error"},
      {"not xml at all", "XML syntax error"},
      {"<Error><Code>AccessDenied</Code></Error>", "expected element type <ListBucketResult> but have <Error>"},
      {"<ListBucketResult><IsTruncated>maybe</IsTruncated></ListBucketResult>",
       "IsTruncated: invalid boolean \"maybe\""},
      {"<ListBucketResult><Contents><Size>12kB</Size></Contents></ListBucketResult>", "Size: invalid integer \"12kB\""},
  };
  for (const Case& c : cases) {
    const auto page = decodeListBucketResult(c.xml);
    ASSERT_FALSE(page.ok()) << c.xml;
    EXPECT_TRUE(page.error().starts_with(c.error)) << c.xml << " -> " << page.error();
  }
}

}  // namespace
}  // namespace tamlo::s3
