// AWS Signature Version 4 in its header form, as S3-compatible stores check it. The client signs host,
// x-amz-content-sha256 and x-amz-date, and x-amz-security-token when the credentials are temporary; it
// always signs the payload by its hash.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "net/http.h"

namespace tamlo::s3 {

// SHA-256 of the empty body: every request this client sends has one.
inline constexpr std::string_view kEmptyPayloadHash =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// What the signer needs to know about the store's account.
struct SigningIdentity {
  std::string accessKeyID;
  std::string secretKey;
  std::string region;
  std::string service = "s3";
  std::string sessionToken{};  // temporary credentials only; sent and signed as x-amz-security-token
};

// A query as names, each with its values in the order they appeared.
using QueryValues = std::map<std::string, std::vector<std::string>>;

struct CanonicalHeaders {
  std::string block;       // "name:value\n" per signed header
  std::string signedList;  // the names joined with ";"
};

// Adds Host, x-amz-date, x-amz-content-sha256, x-amz-security-token (with a session token) and
// Authorization to a fully built request, for the current time. It cannot fail.
void sign(net::HttpRequest& request, const SigningIdentity& who, std::string_view payloadHash);
// The same for a given instant.
void signAt(net::HttpRequest& request, const SigningIdentity& who, std::string_view payloadHash,
            std::chrono::system_clock::time_point when);

// The Authorization value for the request as it stands (its URL and its current headers), for the given
// amz-date. sign() sets the headers first and then uses this.
std::string authorization(const net::HttpRequest& request, const SigningIdentity& who, std::string_view amzDate,
                          std::string_view payloadHash);
// The canonical request that authorization() signs.
std::string canonicalRequest(const net::HttpRequest& request, std::string_view payloadHash);

// An object key for a request path: each "/"-separated segment escaped, the slashes kept.
std::string encodeS3Path(std::string_view key);
// Query names and values: only A-Z a-z 0-9 - . _ ~ stay as they are.
std::string sigv4Escape(std::string_view s);
// The query of a URL decoded from its form encoding. Pairs that do not decode, or that hold ";", are
// left out, as servers leave them out.
QueryValues parseQuery(std::string_view rawQuery);
std::string canonicalQueryString(const QueryValues& query);
// host first, then every x-amz-* header (lower-cased name, first value trimmed), sorted by name.
CanonicalHeaders canonicalizeHeaders(const net::Headers& headers, std::string_view host);

// The 32-byte key for one day, region and service.
std::string deriveSigningKey(std::string_view secretKey, std::string_view dateStamp, std::string_view region,
                             std::string_view service);
// The basic ISO 8601 form in UTC: 20150830T123600Z.
std::string amzDate(std::chrono::system_clock::time_point when);

}  // namespace tamlo::s3
