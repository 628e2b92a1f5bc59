// Temporary credentials for a web identity token (a Kubernetes service-account token, an OIDC token):
// one AssumeRoleWithWebIdentity call to STS. The call is unsigned, since the token is the proof, and goes
// as a form POST so the token never appears in a URL that an error message could quote.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/result.h"
#include "s3/aws_credentials.h"

namespace tamlo::s3 {

inline constexpr std::string_view kStsApiVersion = "2011-06-15";

struct WebIdentitySettings {
  std::string stsEndpoint;  // base URL, e.g. https://sts.eu-west-1.amazonaws.com
  std::string roleArn;
  std::string roleSessionName;
  std::string tokenFile;  // read again for every call: the issuer rotates the token in place
};

// The regional endpoint; the global one when no region is known ("" or "auto").
std::string defaultStsEndpoint(std::string_view region);

// The form body of the call.
std::string assumeRoleWithWebIdentityForm(const WebIdentitySettings& settings, std::string_view token);

// The credentials of a successful answer, with their expiration.
Result<AwsCredentials> parseAssumeRoleWithWebIdentityResponse(std::string_view xml);

// An instant as STS writes it: "2026-01-02T03:04:05Z", fractional seconds allowed.
Result<std::chrono::system_clock::time_point> parseAwsTimestamp(std::string_view text);

// Reads the token file and makes the call. Errors read "assume role with web identity: ..." and never
// hold the token.
Result<AwsCredentials> assumeRoleWithWebIdentity(const WebIdentitySettings& settings);

}  // namespace tamlo::s3
