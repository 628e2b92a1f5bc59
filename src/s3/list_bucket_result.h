// The ListObjectsV2 response document: one page of a bucket listing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tamlo::s3 {

// One listed object, fields as the store wrote them.
struct s3Object {
  std::string Key;
  int64_t Size = 0;
  std::string ETag;          // surrounding double quotes kept when the store sends them
  std::string LastModified;  // not interpreted
};

struct listBucketResult {
  bool IsTruncated = false;
  std::string NextContinuationToken;
  std::vector<s3Object> Contents;  // in document order
};

// Decodes a page. The root must be ListBucketResult in any namespace; elements are matched by local name,
// unknown ones ignored, missing ones left empty. Malformed XML, another root, or an IsTruncated or Size
// that does not parse is an error.
Result<listBucketResult> decodeListBucketResult(std::string_view xml);

}  // namespace tamlo::s3
