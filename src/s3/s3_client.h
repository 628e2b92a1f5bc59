// A minimal client of an S3-compatible object store: path-style list and get against an explicit endpoint,
// every request signed with SigV4. Only the two read-only operations bulk ingest needs.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"
#include "net/http.h"
#include "s3/aws_credentials.h"
#include "s3/list_bucket_result.h"
#include "s3/sigv4.h"

namespace tamlo::s3 {

// Every response body, listing page or object, is refused beyond this size: the HTTP client's own limit.
inline constexpr std::size_t kMaxResponseBytes = net::kMaxResponseBodyBytes;
// Keys per listing page: the most a store hands out at once.
inline constexpr int kListPageKeys = 1000;
// Error bodies are quoted in messages only up to this many bytes.
inline constexpr std::size_t kErrorBodyBytes = 300;

// Query parameters by name; a std::map keeps the names in byte order, which is the order on the wire.
using QueryParams = std::map<std::string, std::string>;

// The client holds no connection of its own (the HTTP module reuses connections per thread), so it is a
// plain value that may be copied freely. Calls take no cancellation context: every call runs to its end
// or to the per-request time-out.
struct S3Client {
  // Asked before every request: temporary credentials may have been renewed since the last one.
  std::shared_ptr<const CredentialsProvider> credentials;
  std::string region = "auto";  // of the signature's scope; "auto" unless configured
  std::string endpoint;         // base URL of the store, without trailing "/"
  // Per request, connecting through reading the whole body.
  std::chrono::milliseconds timeout{60000};

  // One page of the objects under the prefix, in listing order: the first page with an empty token, else
  // the page that the token of the page before names. Errors read "list BUCKET/PREFIX: ..." or "parse list
  // response: ...".
  Result<ListBucketResult> listObjectsPage(std::string_view bucket, std::string_view prefix,
                                           std::string_view continuationToken) const;
  // The object's bytes. Errors read "get BUCKET/KEY: ...".
  Result<std::string> getObject(std::string_view bucket, std::string_view key) const;
  // One signed request to /BUCKET or /BUCKET/KEY with the query and body given; the body of a 2xx answer.
  // (The operation is called `do` elsewhere, which C++ reserves.) Errors: the credentials provider's, the
  // transport's, "response exceeds 67108864 bytes", or "HTTP %d: %s" with the body cut to 300 bytes.
  Result<std::string> doRequest(std::string_view method, std::string_view bucket, std::string_view key,
                                const QueryParams& query, std::string_view body) const;
};

// An empty region means "auto", what R2-style stores expect.
S3Client newS3Client(std::shared_ptr<const CredentialsProvider> credentials, std::string_view endpoint,
                     std::string_view region);
// The same with fixed keys.
S3Client newS3Client(std::string_view accessKeyID, std::string_view secretKey, std::string_view endpoint,
                     std::string_view region);

// The query as it goes on the wire: names in byte order, space as "+", every byte other than letters,
// digits and "-_.~" as "%XX".
std::string formEncodeQuery(const QueryParams& query);

// "HTTP 404: <body>", the body cut to its first 300 bytes and "..." when longer.
std::string httpStatusError(long status, std::string_view body);

}  // namespace tamlo::s3
