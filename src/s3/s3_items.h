// Objects under a bucket prefix as bulk-ingest items, fetched only when their turn comes.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "s3/s3_client.h"
#include "source/ingest_item.h"

namespace tamlo::s3 {

// Lists the prefix (the listing error is returned as it is) and makes one item per object in listing
// order, leaving out folder placeholders (size 0, key ending in "/"). id and name are the key, the change
// tag is the ETag as listed.
Result<std::vector<source::IngestItem>> s3IngestItems(const std::shared_ptr<const S3Client>& client,
                                                      std::string_view bucket, std::string_view prefix);

// An item's fetch: PDFs and binary formats are refused by their key alone, before any request; any other
// object is returned byte for byte.
Result<std::string> fetchObjectText(const S3Client& client, std::string_view bucket, std::string_view key);

}  // namespace tamlo::s3
