#include "s3/s3_source.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "s3/s3_client.h"
#include "s3/s3_items.h"
#include "s3/s3_uri.h"

namespace tamlo::s3 {

namespace {

constexpr int kUsageStatus = 2;

std::string envValue(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

S3Listing refused(Io io, std::string_view message) {
  io.err << message << '\n';
  return S3Listing{kUsageStatus, std::vector<source::IngestItem>{}};
}

}  // namespace

S3Listing prepareS3Source(std::string_view ingestDir, std::string_view s3Endpoint, Io io) {
  auto location = parseS3URI(ingestDir);
  if (!location) return refused(io, "error: " + location.error());

  const std::string endpoint = s3Endpoint.empty() ? envValue("AWS_ENDPOINT_URL") : std::string(s3Endpoint);
  if (endpoint.empty()) {
    return refused(io, "error: --ingest-dir s3://... needs an endpoint: pass --s3-endpoint or set $AWS_ENDPOINT_URL");
  }
  const std::string accessKeyID = envValue("AWS_ACCESS_KEY_ID");
  const std::string secretKey = envValue("AWS_SECRET_ACCESS_KEY");
  if (accessKeyID.empty() || secretKey.empty()) {
    return refused(io, "error: --ingest-dir s3://... needs $AWS_ACCESS_KEY_ID and $AWS_SECRET_ACCESS_KEY");
  }

  auto client = std::make_shared<const s3Client>(NewS3Client(accessKeyID, secretKey, endpoint, envValue("AWS_REGION")));
  S3Listing listing;
  listing.items = s3IngestItems(std::move(client), location->bucket, location->prefix);
  return listing;
}

}  // namespace tamlo::s3
