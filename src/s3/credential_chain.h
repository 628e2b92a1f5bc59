// Where the S3 source finds its account and region, in the order the AWS SDKs look:
//   1. AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY, with AWS_SESSION_TOKEN when set;
//   2. web identity: a token file and a role (AWS_WEB_IDENTITY_TOKEN_FILE and AWS_ROLE_ARN, each else the
//      profile's web_identity_token_file and role_arn), exchanged at STS and renewed before expiry;
//   3. the profile's keys in the shared credentials file (AWS_SHARED_CREDENTIALS_FILE, else
//      ~/.aws/credentials), with its aws_session_token;
//   4. the profile's keys in the shared config file (AWS_CONFIG_FILE, else ~/.aws/config).
// The profile is AWS_PROFILE, else "default". The region is AWS_REGION, else AWS_DEFAULT_REGION, else the
// profile's region; a setting in the credentials file wins over the same one in the config file.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "s3/aws_credentials.h"
#include "s3/web_identity.h"

namespace tamlo::s3 {

enum class CredentialSource { None, Environment, WebIdentity, CredentialsFile, ConfigFile };

// A variable's value, "" when unset; the process environment unless a test passes its own.
using EnvLookup = std::function<std::string(std::string_view name)>;
std::string processEnv(std::string_view name);

struct AwsSettings {
  CredentialSource source = CredentialSource::None;
  std::shared_ptr<const CredentialsProvider> credentials;  // null when nothing was found
  std::optional<WebIdentitySettings> webIdentity;          // how the web identity source calls STS
  std::string region;                                      // "" when none is configured
};

// Finds the first source that has credentials; nothing found is not an error. Reading the shared files
// makes no request, and neither does this: STS is first called when a request needs credentials. An error
// means a shared file exists but could not be read.
Result<AwsSettings> resolveAwsSettings(const EnvLookup& env = processEnv);

}  // namespace tamlo::s3
