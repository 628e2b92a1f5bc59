#include "s3/s3_client.h"

#include <utility>

#include "crypto/sha256.h"
#include "net/http.h"
#include "text/percent_escape.h"

namespace tamlo::s3 {

namespace {

std::string formEscape(std::string_view s) {
  const std::string escaped = percentEscape(s, "-_.~");
  // A literal "%" is escaped as %25, so %20 can only have come from a space.
  std::string out;
  out.reserve(escaped.size());
  for (size_t i = 0; i < escaped.size(); ++i) {
    if (escaped.compare(i, 3, "%20") == 0) {
      out += '+';
      i += 2;
    } else {
      out += escaped[i];
    }
  }
  return out;
}

}  // namespace

S3Client newS3Client(std::shared_ptr<const CredentialsProvider> credentials, std::string_view endpoint,
                     std::string_view region) {
  while (endpoint.ends_with('/')) endpoint.remove_suffix(1);
  S3Client client;
  client.credentials = std::move(credentials);
  client.region = region.empty() ? "auto" : std::string(region);
  client.endpoint = std::string(endpoint);
  return client;
}

S3Client newS3Client(std::string_view accessKeyID, std::string_view secretKey, std::string_view endpoint,
                     std::string_view region) {
  AwsCredentials keys{std::string(accessKeyID), std::string(secretKey), "", std::nullopt};
  return newS3Client(std::make_shared<const StaticCredentials>(std::move(keys)), endpoint, region);
}

std::string formEncodeQuery(const QueryParams& query) {
  std::string out;
  for (const auto& [name, value] : query) {
    if (!out.empty()) out += '&';
    out += formEscape(name);
    out += '=';
    out += formEscape(value);
  }
  return out;
}

std::string httpStatusError(long status, std::string_view body) {
  std::string text = "HTTP " + std::to_string(status) + ": ";
  if (body.size() > kErrorBodyBytes) {
    text += body.substr(0, kErrorBodyBytes);
    text += "...";
  } else {
    text += body;
  }
  return text;
}

Result<std::string> S3Client::doRequest(std::string_view method, std::string_view bucket, std::string_view key,
                                        const QueryParams& query, std::string_view body) const {
  // The bucket goes in as given; only the key can hold characters that need escaping.
  std::string path = "/";
  path += bucket;
  if (!key.empty()) {
    path += '/';
    path += encodeS3Path(key);
  }

  net::HttpRequest request;
  request.method = std::string(method);
  request.url = endpoint + path;
  if (!query.empty()) {
    request.url += '?';
    request.url += formEncodeQuery(query);
  }
  request.body = std::string(body);
  request.timeout = timeout;
  // One byte past the cap tells an oversize body from one of exactly the cap.
  request.maxBodyBytes = kMaxResponseBytes + 1;
  request.truncateBody = true;
  // A body cut short (time-out, dropped connection) fails the request, reported in the store's own words.
  request.bareBodyErrors = true;
  // The signature covers the host and the path, so a redirect could only be followed unsigned or with a
  // Host header that no longer matches; the store's own answer is reported instead.
  request.followRedirects = false;
  request.pathAsIs = true;
  auto keys = credentials->current();
  if (!keys) return propagate(keys.failure());
  const SigningIdentity identity{std::move(keys->accessKeyID), std::move(keys->secretKey), region, "s3",
                                 std::move(keys->sessionToken)};
  sign(request, identity, body.empty() ? std::string(kEmptyPayloadHash) : crypto::sha256Hex(body));

  auto response = net::httpDo(request);
  if (!response) return propagate(response.failure());
  if (response->body.size() > kMaxResponseBytes) {
    return makeError("response exceeds " + std::to_string(kMaxResponseBytes) + " bytes");
  }
  if (response->status < 200 || response->status > 299) {
    return makeError(httpStatusError(response->status, response->body));
  }
  return std::move(response->body);
}

Result<ListBucketResult> S3Client::listObjectsPage(std::string_view bucket, std::string_view prefix,
                                                   std::string_view continuationToken) const {
  QueryParams query = {{"list-type", "2"}, {"max-keys", std::to_string(kListPageKeys)}};
  if (!continuationToken.empty()) query["continuation-token"] = std::string(continuationToken);
  if (!prefix.empty()) query["prefix"] = std::string(prefix);
  auto page = doRequest("GET", bucket, "", query, "");
  if (!page) return propagate(page.failure(), "list " + std::string(bucket) + "/" + std::string(prefix) + ": ");
  auto decoded = decodeListBucketResult(*page);
  if (!decoded) return propagate(decoded.failure(), "parse list response: ");
  return decoded;
}

Result<std::string> S3Client::getObject(std::string_view bucket, std::string_view key) const {
  auto body = doRequest("GET", bucket, key, {}, "");
  if (!body) return propagate(body.failure(), "get " + std::string(bucket) + "/" + std::string(key) + ": ");
  return body;
}

}  // namespace tamlo::s3
