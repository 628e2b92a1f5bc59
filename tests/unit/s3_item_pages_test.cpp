// The bucket's items as the run asks for them: a page is requested only once the page before is handed
// out, folder placeholders are left out on every page, and a truncated page without a token ends the
// listing, against a scripted store.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "s3/s3_items.h"
#include "scripted_http_server.h"

namespace tamlo::s3 {
namespace {

using testing_support::okResponse;
using testing_support::Reply;
using testing_support::ScriptedServer;

std::string object(const std::string& key, int size) {
  return "<Contents><Key>" + key + "</Key><ETag>\"e-" + key + "\"</ETag><Size>" + std::to_string(size) +
         "</Size></Contents>";
}

std::string page(bool truncated, const std::string& token, const std::string& contents) {
  return okResponse("<ListBucketResult><IsTruncated>" + std::string(truncated ? "true" : "false") + "</IsTruncated>" +
                    (token.empty() ? "" : "<NextContinuationToken>" + token + "</NextContinuationToken>") + contents +
                    "</ListBucketResult>");
}

// The next item's id, "end" after the last, or the error.
std::string pull(S3ItemPages& items) {
  auto next = items.next();
  if (!next) return "error: " + next.error();
  return *next ? (*next)->id : "end";
}

TEST(S3ItemPages, APageIsListedOnlyWhenTheItemsBeforeItAreHandedOut) {
  std::vector<std::string> pages = {
      page(true, "t+1", object("a.txt", 1) + object("dir/", 0) + object("b.txt", 1)),
      page(true, "t+2", object("only/", 0)),
      // Truncated, but without a token to ask for more: the listing ends here.
      page(true, "", object("c.txt", 0)),
  };
  std::atomic<size_t> served = 0;  // counted on the store's thread
  ScriptedServer store([&](const std::string&) { return Reply{pages[served++]}; });
  S3ItemPages items(std::make_shared<const S3Client>(newS3Client("AK", "SK", store.url(""), "")),
                    S3Location{"b", "p/"});
  EXPECT_EQ(served, 0u);  // nothing is asked for before the first item

  EXPECT_EQ(pull(items), "a.txt");
  EXPECT_EQ(served, 1u);
  auto b = items.next();
  ASSERT_TRUE(b && *b);
  EXPECT_EQ((*b)->id, "b.txt");
  EXPECT_EQ((*b)->name, "b.txt");
  EXPECT_EQ((*b)->changeTag, "\"e-b.txt\"");
  EXPECT_EQ(served, 1u);
  // A page of placeholders only is passed through to the next one.
  EXPECT_EQ(pull(items), "c.txt");
  EXPECT_EQ(pull(items), "end");
  EXPECT_EQ(pull(items), "end");
  ASSERT_EQ(served, 3u);

  const std::vector<std::string> requests = store.requests();
  EXPECT_TRUE(requests[0].starts_with("GET /b?list-type=2&max-keys=1000&prefix=p%2F HTTP/1.1\r\n")) << requests[0];
  EXPECT_TRUE(requests[1].starts_with("GET /b?continuation-token=t%2B1&list-type=2&max-keys=1000&prefix=p%2F "))
      << requests[1];
  EXPECT_TRUE(requests[2].starts_with("GET /b?continuation-token=t%2B2&list-type=2&max-keys=1000&prefix=p%2F "))
      << requests[2];
}

TEST(S3ItemPages, APageThatFailsIsAskedForAgainOnTheNextPull) {
  std::vector<std::string> replies = {
      page(true, "t1", object("a.txt", 1)),
      "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 4\r\n\r\nbusy",
      page(false, "", object("b.txt", 1)),
  };
  std::atomic<size_t> served = 0;  // counted on the store's thread
  ScriptedServer store([&](const std::string&) { return Reply{replies[served++]}; });
  S3ItemPages items(std::make_shared<const S3Client>(newS3Client("AK", "SK", store.url(""), "")), S3Location{"b", ""});

  EXPECT_EQ(pull(items), "a.txt");
  EXPECT_EQ(pull(items), "error: list b/: HTTP 503: busy");
  EXPECT_EQ(pull(items), "b.txt");
  EXPECT_EQ(pull(items), "end");
  const std::vector<std::string> requests = store.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].substr(0, requests[1].find("\r\n")), requests[2].substr(0, requests[2].find("\r\n")));
}

}  // namespace
}  // namespace tamlo::s3
