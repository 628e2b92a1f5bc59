#include "s3/s3_source.h"

#include <string>

#include "s3/credential_chain.h"

namespace tamlo::s3 {

Result<S3Source> prepareS3Source(std::string_view ingestDir, std::string_view s3Endpoint) {
  auto location = parseS3URI(ingestDir);
  if (!location) return usageError(location.error());

  const std::string endpoint = s3Endpoint.empty() ? processEnv("AWS_ENDPOINT_URL") : std::string(s3Endpoint);
  if (endpoint.empty()) {
    return usageError("--ingest-dir s3://... needs an endpoint: pass --s3-endpoint or set $AWS_ENDPOINT_URL");
  }
  auto settings = resolveAwsSettings();
  if (!settings) return usageError(settings.error());
  // The message names the plain keys, the way most users start; the other sources are in the docs.
  if (!settings->credentials) {
    return usageError("--ingest-dir s3://... needs $AWS_ACCESS_KEY_ID and $AWS_SECRET_ACCESS_KEY");
  }

  auto client = std::make_shared<const S3Client>(newS3Client(settings->credentials, endpoint, settings->region));
  return S3Source{std::move(client), std::move(*location)};
}

S3ItemPages s3Items(const S3Source& source) { return S3ItemPages(source.client, source.location); }

}  // namespace tamlo::s3
