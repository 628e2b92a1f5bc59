// The S3-compatible object source of bulk ingest: s3://bucket/prefix (or r2://) into ingest items.
#pragma once

#include <memory>
#include <string_view>

#include "core/result.h"
#include "s3/s3_client.h"
#include "s3/s3_items.h"
#include "s3/s3_uri.h"

namespace tamlo::s3 {

struct S3Source {
  std::shared_ptr<const S3Client> client;
  S3Location location;
};

// Checks the URI, the endpoint (--s3-endpoint, else AWS_ENDPOINT_URL) and finds the credentials and region
// (s3/credential_chain.h), without a request. A refusal is a usage error; the command prints it after
// "error: ".
Result<S3Source> prepareS3Source(std::string_view ingestDir, std::string_view s3Endpoint);

// The items under the prefix in listing order, listed page by page as they are asked for; a listing error
// is returned by the call that met it (the caller reports "error: list %s: %v").
S3ItemPages s3Items(const S3Source& source);

}  // namespace tamlo::s3
