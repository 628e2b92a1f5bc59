// The S3-compatible object source of bulk ingest: s3://bucket/prefix (or r2://) into ingest items.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "s3/s3_client.h"
#include "s3/s3_uri.h"
#include "source/ingest_item.h"

namespace tamlo::s3 {

struct S3Source {
  std::shared_ptr<const S3Client> client;
  S3Location location;
};

// Checks the URI, the endpoint (--s3-endpoint, else AWS_ENDPOINT_URL) and finds the credentials and region
// (s3/credential_chain.h), without a request. A refusal is a usage error; the command prints it after
// "error: ".
Result<S3Source> prepareS3Source(std::string_view ingestDir, std::string_view s3Endpoint);

// The items under the prefix in listing order, or the listing error (the caller reports "error: list
// %s: %v").
Result<std::vector<source::IngestItem>> listS3Source(const S3Source& source);

}  // namespace tamlo::s3
