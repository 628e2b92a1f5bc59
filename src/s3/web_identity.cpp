#include "s3/web_identity.h"

#include <charconv>
#include <ctime>
#include <pugixml.hpp>

#include "core/read_file.h"
#include "net/http.h"
#include "s3/s3_client.h"
#include "s3/xml_text.h"
#include "text/quote.h"
#include "text/trim.h"

namespace tamlo::s3 {

namespace {

constexpr std::string_view kErrorPrefix = "assume role with web identity: ";
// STS answers in well under a second; a stuck call should not hold up every worker for long.
constexpr std::chrono::milliseconds kStsTimeout{30000};
constexpr std::size_t kMaxStsResponseBytes = 1024 * 1024;

bool readNumber(std::string_view text, size_t at, size_t width, int& out) {
  if (at + width > text.size()) return false;
  const char* first = text.data() + at;
  const auto [end, ec] = std::from_chars(first, first + width, out);
  return ec == std::errc() && end == first + width;
}

Error stsError(std::string_view what) { return makeError(std::string(kErrorPrefix) + std::string(what)); }

}  // namespace

std::string defaultStsEndpoint(std::string_view region) {
  if (region.empty() || region == "auto") return "https://sts.amazonaws.com";
  return "https://sts." + std::string(region) + ".amazonaws.com";
}

std::string assumeRoleWithWebIdentityForm(const WebIdentitySettings& settings, std::string_view token) {
  return formEncodeQuery({{"Action", "AssumeRoleWithWebIdentity"},
                          {"RoleArn", settings.roleArn},
                          {"RoleSessionName", settings.roleSessionName},
                          {"Version", std::string(kStsApiVersion)},
                          {"WebIdentityToken", std::string(token)}});
}

Result<std::chrono::system_clock::time_point> parseAwsTimestamp(std::string_view text) {
  std::tm tm{};
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  const bool shaped = text.size() >= 20 && text[4] == '-' && text[7] == '-' && (text[10] == 'T' || text[10] == 't') &&
                      text[13] == ':' && text[16] == ':';
  if (!shaped || !readNumber(text, 0, 4, year) || !readNumber(text, 5, 2, month) || !readNumber(text, 8, 2, day) ||
      !readNumber(text, 11, 2, hour) || !readNumber(text, 14, 2, minute) || !readNumber(text, 17, 2, second)) {
    return makeError("invalid timestamp " + quote(text));
  }
  std::string_view rest = text.substr(19);
  if (rest.starts_with('.')) {
    rest.remove_prefix(1);
    while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') rest.remove_prefix(1);
  }
  if (rest != "Z" && rest != "z" && rest != "+00:00") return makeError("invalid timestamp " + quote(text));
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

Result<AwsCredentials> parseAssumeRoleWithWebIdentityResponse(std::string_view xml) {
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default);
  if (!parsed) {
    return makeError("XML syntax error at byte " + std::to_string(parsed.offset) + ": " + parsed.description());
  }
  const pugi::xml_node root = doc.document_element();
  if (localName(root) != "AssumeRoleWithWebIdentityResponse") {
    return makeError("expected element type <AssumeRoleWithWebIdentityResponse> but have <" + std::string(root.name()) +
                     ">");
  }
  const pugi::xml_node credentials = childNamed(childNamed(root, "AssumeRoleWithWebIdentityResult"), "Credentials");
  AwsCredentials out;
  out.accessKeyID = std::string(trimSpace(textOf(childNamed(credentials, "AccessKeyId"))));
  out.secretKey = std::string(trimSpace(textOf(childNamed(credentials, "SecretAccessKey"))));
  out.sessionToken = std::string(trimSpace(textOf(childNamed(credentials, "SessionToken"))));
  if (out.accessKeyID.empty() || out.secretKey.empty() || out.sessionToken.empty()) {
    return makeError("the answer holds no complete credentials");
  }
  const std::string expiration(trimSpace(textOf(childNamed(credentials, "Expiration"))));
  if (!expiration.empty()) {
    auto when = parseAwsTimestamp(expiration);
    if (!when) return when.failure();
    out.expiration = *when;
  }
  return out;
}

Result<AwsCredentials> assumeRoleWithWebIdentity(const WebIdentitySettings& settings) {
  Result<std::string> token = readWholeFile(settings.tokenFile);
  if (!token) return stsError(token.error());
  const std::string_view trimmed = trimSpace(*token);
  if (trimmed.empty()) return stsError("empty token in " + settings.tokenFile);

  net::HttpRequest request;
  request.method = "POST";
  std::string_view endpoint = settings.stsEndpoint;
  while (endpoint.ends_with('/')) endpoint.remove_suffix(1);
  request.url = std::string(endpoint) + "/";
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}, {"Accept", "text/xml"}};
  request.body = assumeRoleWithWebIdentityForm(settings, trimmed);
  request.timeout = kStsTimeout;
  request.maxBodyBytes = kMaxStsResponseBytes;

  auto response = net::httpDo(request);
  if (!response) return stsError(response.error());
  if (response->status < 200 || response->status > 299) {
    return stsError(httpStatusError(response->status, response->body));
  }
  auto credentials = parseAssumeRoleWithWebIdentityResponse(response->body);
  if (!credentials) return stsError(credentials.error());
  return credentials;
}

}  // namespace tamlo::s3
