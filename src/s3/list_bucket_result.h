// The ListObjectsV2 response document: one page of a bucket listing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tamlo::s3 {

// One listed object, fields as the store wrote them.
struct S3Object {
  std::string key;
  int64_t size = 0;
  std::string etag;          // surrounding double quotes kept when the store sends them
  std::string lastModified;  // not interpreted
};

struct ListBucketResult {
  bool isTruncated = false;
  std::string nextContinuationToken;
  std::vector<S3Object> contents;  // in document order
};

// Decodes a page. The root must be ListBucketResult in any namespace; elements are matched by local name,
// unknown ones ignored, missing ones left empty. Malformed XML, another root, or an IsTruncated or Size
// that does not parse is an error.
Result<ListBucketResult> decodeListBucketResult(std::string_view xml);

}  // namespace tamlo::s3
