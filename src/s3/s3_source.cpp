#include "s3/s3_source.h"

#include <cstdlib>
#include <string>

#include "s3/s3_items.h"

namespace tamlo::s3 {

namespace {

std::string envValue(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

Result<S3Source> prepareS3Source(std::string_view ingestDir, std::string_view s3Endpoint) {
  auto location = parseS3URI(ingestDir);
  if (!location) return usageError(location.error());

  const std::string endpoint = s3Endpoint.empty() ? envValue("AWS_ENDPOINT_URL") : std::string(s3Endpoint);
  if (endpoint.empty()) {
    return usageError("--ingest-dir s3://... needs an endpoint: pass --s3-endpoint or set $AWS_ENDPOINT_URL");
  }
  const std::string accessKeyID = envValue("AWS_ACCESS_KEY_ID");
  const std::string secretKey = envValue("AWS_SECRET_ACCESS_KEY");
  if (accessKeyID.empty() || secretKey.empty()) {
    return usageError("--ingest-dir s3://... needs $AWS_ACCESS_KEY_ID and $AWS_SECRET_ACCESS_KEY");
  }

  auto client = std::make_shared<const S3Client>(newS3Client(accessKeyID, secretKey, endpoint, envValue("AWS_REGION")));
  return S3Source{std::move(client), std::move(*location)};
}

Result<std::vector<source::IngestItem>> listS3Source(const S3Source& source) {
  return s3IngestItems(source.client, source.location.bucket, source.location.prefix);
}

}  // namespace tamlo::s3
