// The bucket and prefix named by an --ingest-dir value of the form s3://bucket/prefix (or r2://).
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace tamlo::s3 {

struct S3Location {
  std::string bucket;
  std::string prefix;  // as written: may be empty, keeps a trailing "/" and any inner slashes
};

// Fails with "empty bucket in %q" when no bucket is named ("s3://", "s3:///docs").
Result<S3Location> parseS3URI(std::string_view uri);

}  // namespace tamlo::s3
