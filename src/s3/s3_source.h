// The S3-compatible object source of bulk ingest: s3://bucket/prefix (or r2://) into ingest items.
#pragma once

#include <string_view>
#include <vector>

#include "source/ingest_item.h"
#include "core/io.h"
#include "core/result.h"

namespace tamlo::s3 {

struct S3Listing {
  // Non-zero when the preparation refused the request (bad URI, no endpoint, no credentials): the
  // "error: " line is already written and the command ends with this status (2).
  int exitStatus = 0;
  // The items in listing order, or the listing error (the caller reports "error: list %s: %v").
  Result<std::vector<source::IngestItem>> items = std::vector<source::IngestItem>{};
};

// Checks the URI, the endpoint (--s3-endpoint, else AWS_ENDPOINT_URL) and the credentials from the
// environment, then lists the bucket prefix.
S3Listing prepareS3Source(std::string_view ingestDir, std::string_view s3Endpoint, Io io);

}  // namespace tamlo::s3
