#include "s3/s3_uri.h"

#include "text/quote.h"

namespace tamlo::s3 {

Result<S3Location> parseS3URI(std::string_view uri) {
  std::string_view rest = uri;
  // Both prefixes are removed in turn, each only when present: "r2://" is the same store family.
  if (rest.starts_with("s3://")) rest.remove_prefix(5);
  if (rest.starts_with("r2://")) rest.remove_prefix(5);
  const size_t slash = rest.find('/');
  S3Location location;
  location.bucket = std::string(rest.substr(0, slash));
  if (slash != std::string_view::npos) location.prefix = std::string(rest.substr(slash + 1));
  if (location.bucket.empty()) return makeError("empty bucket in " + quote(uri));
  return location;
}

}  // namespace tamlo::s3
