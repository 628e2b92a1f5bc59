#include "s3/sigv4.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include "crypto/sha256.h"
#include "text/ascii_case.h"
#include "text/percent_escape.h"
#include "text/trim.h"

namespace tamlo::s3 {

namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";

// The parts of an absolute URL the signature covers. The URL was built by this client, so a plain split
// is enough: scheme "://" authority, then the path up to "?" or "#", then the query up to "#".
struct UrlParts {
  std::string_view host;  // with its port when the URL has one, without user information
  std::string_view path;  // escaped, as on the wire
  std::string_view query;
};

UrlParts splitUrl(std::string_view url) {
  UrlParts parts;
  if (const size_t scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  const size_t fragment = url.find('#');
  if (fragment != std::string_view::npos) url = url.substr(0, fragment);
  const size_t authorityEnd = std::min(url.find('/'), url.find('?'));
  std::string_view authority = url.substr(0, authorityEnd);
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  parts.host = authority;
  if (authorityEnd == std::string_view::npos) return parts;
  std::string_view rest = url.substr(authorityEnd);
  const size_t question = rest.find('?');
  parts.path = rest.substr(0, question);
  if (question != std::string_view::npos) parts.query = rest.substr(question + 1);
  return parts;
}

void setHeader(net::Headers& headers, std::string_view name, std::string value) {
  const std::string lower = lowerAscii(name);
  std::erase_if(headers, [&](const auto& h) { return lowerAscii(h.first) == lower; });
  headers.emplace_back(std::string(name), std::move(value));
}

std::string credentialScope(std::string_view dateStamp, const SigningIdentity& who) {
  return std::string(dateStamp) + "/" + who.region + "/" + who.service + "/aws4_request";
}

}  // namespace

std::string encodeS3Path(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  size_t start = 0;
  while (true) {
    const size_t slash = key.find('/', start);
    out += percentEscape(key.substr(start, slash - start), "-_.~$&+:=@");
    if (slash == std::string_view::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

std::string sigv4Escape(std::string_view s) { return percentEscape(s, "-._~"); }

QueryValues parseQuery(std::string_view rawQuery) {
  QueryValues values;
  while (!rawQuery.empty()) {
    const size_t amp = rawQuery.find('&');
    std::string_view pair = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    const size_t eq = pair.find('=');
    auto name = percentDecode(pair.substr(0, eq), true);
    auto value = percentDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
    if (!name || !value) continue;
    values[std::move(*name)].push_back(std::move(*value));
  }
  return values;
}

std::string canonicalQueryString(const QueryValues& query) {
  // Stores compare the escaped forms, so that is the order that must hold; it differs from the order of
  // the raw bytes only where an unreserved character meets an escaped one (a "~" against a non-ASCII name).
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& [name, list] : query) {
    const std::string escapedName = sigv4Escape(name);
    for (const std::string& value : list) pairs.emplace_back(escapedName, sigv4Escape(value));
  }
  std::sort(pairs.begin(), pairs.end());
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    out += name;
    out += '=';
    out += value;
  }
  return out;
}

CanonicalHeaders canonicalizeHeaders(const net::Headers& headers, std::string_view host) {
  std::vector<std::pair<std::string, std::string>> pairs = {{"host", std::string(host)}};
  for (const auto& [name, value] : headers) {
    std::string lower = lowerAscii(name);
    if (!lower.starts_with("x-amz-")) continue;
    // Only the first value of a header counts, as in a header map.
    const bool seen = std::any_of(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == lower; });
    if (!seen) pairs.emplace_back(std::move(lower), std::string(trimSpace(value)));
  }
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  CanonicalHeaders out;
  for (const auto& [name, value] : pairs) {
    out.block += name + ":" + value + "\n";
    if (!out.signedList.empty()) out.signedList += ';';
    out.signedList += name;
  }
  return out;
}

std::string deriveSigningKey(std::string_view secretKey, std::string_view dateStamp, std::string_view region,
                             std::string_view service) {
  std::string key = crypto::hmacSHA256("AWS4" + std::string(secretKey), dateStamp);
  key = crypto::hmacSHA256(key, region);
  key = crypto::hmacSHA256(key, service);
  return crypto::hmacSHA256(key, "aws4_request");
}

std::string amzDate(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

std::string canonicalRequest(const net::HttpRequest& request, std::string_view payloadHash) {
  const UrlParts url = splitUrl(request.url);
  const CanonicalHeaders headers = canonicalizeHeaders(request.headers, url.host);
  std::string out = request.method;
  out += '\n';
  out += url.path.empty() ? std::string_view("/") : url.path;
  out += '\n';
  out += canonicalQueryString(parseQuery(url.query));
  out += '\n';
  out += headers.block;
  out += '\n';
  out += headers.signedList;
  out += '\n';
  out += payloadHash;
  return out;
}

std::string authorization(const net::HttpRequest& request, const SigningIdentity& who, std::string_view amzDate,
                          std::string_view payloadHash) {
  const std::string_view dateStamp = amzDate.substr(0, 8);
  const std::string scope = credentialScope(dateStamp, who);
  const std::string stringToSign = std::string(kAlgorithm) + "\n" + std::string(amzDate) + "\n" + scope + "\n" +
                                   crypto::sha256Hex(canonicalRequest(request, payloadHash));
  const std::string key = deriveSigningKey(who.secretKey, dateStamp, who.region, who.service);
  const std::string signature = crypto::lowerHex(crypto::hmacSHA256(key, stringToSign));
  const CanonicalHeaders headers = canonicalizeHeaders(request.headers, splitUrl(request.url).host);
  return std::string(kAlgorithm) + " Credential=" + who.accessKeyID + "/" + scope +
         ", SignedHeaders=" + headers.signedList + ", Signature=" + signature;
}

void signAt(net::HttpRequest& request, const SigningIdentity& who, std::string_view payloadHash,
            std::chrono::system_clock::time_point when) {
  const std::string date = amzDate(when);
  setHeader(request.headers, "Host", std::string(splitUrl(request.url).host));
  setHeader(request.headers, "x-amz-date", date);
  setHeader(request.headers, "x-amz-content-sha256", std::string(payloadHash));
  if (!who.sessionToken.empty()) setHeader(request.headers, "x-amz-security-token", who.sessionToken);
  setHeader(request.headers, "Authorization", authorization(request, who, date, payloadHash));
}

void sign(net::HttpRequest& request, const SigningIdentity& who, std::string_view payloadHash) {
  signAt(request, who, payloadHash, std::chrono::system_clock::now());
}

}  // namespace tamlo::s3
