#include "s3/credential_chain.h"

#include <chrono>
#include <cstdlib>

#include "s3/renewing_credentials.h"
#include "s3/shared_profile.h"

namespace tamlo::s3 {

namespace {

// The SDKs expand "~" in the file variables too.
std::string expandTilde(std::string path, const std::string& home) {
  if (!home.empty() && (path == "~" || path.starts_with("~/"))) path.replace(0, 1, home);
  return path;
}

SharedFilePaths sharedFilePaths(const EnvLookup& env) {
  const std::string home = env("HOME");
  SharedFilePaths paths;
  paths.credentials = env("AWS_SHARED_CREDENTIALS_FILE");
  paths.config = env("AWS_CONFIG_FILE");
  if (paths.credentials.empty() && !home.empty()) paths.credentials = home + "/.aws/credentials";
  if (paths.config.empty() && !home.empty()) paths.config = home + "/.aws/config";
  paths.credentials = expandTilde(std::move(paths.credentials), home);
  paths.config = expandTilde(std::move(paths.config), home);
  return paths;
}

std::string setting(const IniSection& section, const std::string& key) {
  auto it = section.find(key);
  return it == section.end() ? std::string() : it->second;
}

std::string profileSetting(const SharedProfile& profile, const std::string& key) {
  std::string value = setting(profile.fromCredentials, key);
  return value.empty() ? setting(profile.fromConfig, key) : value;
}

// Keys from one file's section, when it has both halves.
std::optional<AwsCredentials> profileKeys(const IniSection& section) {
  AwsCredentials keys{setting(section, "aws_access_key_id"), setting(section, "aws_secret_access_key"),
                      setting(section, "aws_session_token"), std::nullopt};
  if (keys.accessKeyID.empty() || keys.secretKey.empty()) return std::nullopt;
  return keys;
}

// Names the session after the program and the moment, as the SDKs do when none is configured, so the
// role's audit trail tells the runs apart.
std::string generatedSessionName() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return "tamlo-cli-" + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

std::string firstOf(const std::string& a, const std::string& b) { return a.empty() ? b : a; }

}  // namespace

std::string processEnv(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value == nullptr ? std::string() : std::string(value);
}

Result<AwsSettings> resolveAwsSettings(const EnvLookup& env) {
  std::string profileName = env("AWS_PROFILE");
  if (profileName.empty()) profileName = "default";
  Result<SharedProfile> profile = loadSharedProfile(profileName, sharedFilePaths(env));
  if (!profile) return profile.failure();

  AwsSettings settings;
  settings.region = firstOf(firstOf(env("AWS_REGION"), env("AWS_DEFAULT_REGION")), profileSetting(*profile, "region"));

  AwsCredentials fromEnv{env("AWS_ACCESS_KEY_ID"), env("AWS_SECRET_ACCESS_KEY"), env("AWS_SESSION_TOKEN"),
                         std::nullopt};
  if (!fromEnv.accessKeyID.empty() && !fromEnv.secretKey.empty()) {
    settings.source = CredentialSource::Environment;
    settings.credentials = std::make_shared<const StaticCredentials>(std::move(fromEnv));
    return settings;
  }

  WebIdentitySettings web;
  web.tokenFile = firstOf(env("AWS_WEB_IDENTITY_TOKEN_FILE"), profileSetting(*profile, "web_identity_token_file"));
  web.roleArn = firstOf(env("AWS_ROLE_ARN"), profileSetting(*profile, "role_arn"));
  if (!web.tokenFile.empty() && !web.roleArn.empty()) {
    web.tokenFile = expandTilde(std::move(web.tokenFile), env("HOME"));
    web.roleSessionName = firstOf(env("AWS_ROLE_SESSION_NAME"), profileSetting(*profile, "role_session_name"));
    if (web.roleSessionName.empty()) web.roleSessionName = generatedSessionName();
    web.stsEndpoint = firstOf(env("AWS_ENDPOINT_URL_STS"), defaultStsEndpoint(settings.region));
    settings.source = CredentialSource::WebIdentity;
    settings.credentials =
        std::make_shared<const RenewingCredentials>([web] { return assumeRoleWithWebIdentity(web); });
    settings.webIdentity = std::move(web);
    return settings;
  }

  if (auto keys = profileKeys(profile->fromCredentials)) {
    settings.source = CredentialSource::CredentialsFile;
    settings.credentials = std::make_shared<const StaticCredentials>(std::move(*keys));
  } else if (auto configKeys = profileKeys(profile->fromConfig)) {
    settings.source = CredentialSource::ConfigFile;
    settings.credentials = std::make_shared<const StaticCredentials>(std::move(*configKeys));
  }
  return settings;
}

}  // namespace tamlo::s3
