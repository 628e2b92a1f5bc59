#include "s3/credential_chain.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "test_support.h"

namespace tamlo::s3 {
namespace {

using testing_support::TempDir;

// Every case runs in a HOME of its own whose ~/.aws files hold `credentials` and `config` (none when
// empty); "@" in an environment value stands for that HOME. Nothing of the process environment is read.
struct Case {
  const char* name;
  std::map<std::string, std::string> env;
  std::string credentials, config;
  CredentialSource source;
  std::string accessKeyID, sessionToken, region;
};

const char* sourceName(CredentialSource s) {
  switch (s) {
    case CredentialSource::None: return "none";
    case CredentialSource::Environment: return "environment";
    case CredentialSource::WebIdentity: return "web identity";
    case CredentialSource::CredentialsFile: return "credentials file";
    case CredentialSource::ConfigFile: return "config file";
  }
  return "?";
}

struct Home {
  TempDir dir{"credential-chain"};
  std::map<std::string, std::string> env;

  Home(const Case& c) {  // NOLINT: test fixture
    std::filesystem::create_directories(dir.path() / ".aws");
    if (!c.credentials.empty()) std::ofstream(dir.path() / ".aws" / "credentials") << c.credentials;
    if (!c.config.empty()) std::ofstream(dir.path() / ".aws" / "config") << c.config;
    env["HOME"] = dir.path().string();
    for (auto [name, value] : c.env) {
      if (const size_t at = value.find('@'); at != std::string::npos) value.replace(at, 1, dir.path().string());
      env[name] = value;
    }
  }
  EnvLookup lookup() const {
    return [this](std::string_view name) {
      auto it = env.find(std::string(name));
      return it == env.end() ? std::string() : it->second;
    };
  }
};

const std::string kDefaultKeys = "[default]\naws_access_key_id = FILEKEY\naws_secret_access_key = filesecret\n";

TEST(CredentialChain, SourcesAreTriedInTheSdkOrder) {
  const std::map<std::string, std::string> envKeys = {{"AWS_ACCESS_KEY_ID", "ENVKEY"},
                                                      {"AWS_SECRET_ACCESS_KEY", "envsecret"}};
  const std::map<std::string, std::string> webIdentity = {{"AWS_WEB_IDENTITY_TOKEN_FILE", "/var/run/token"},
                                                          {"AWS_ROLE_ARN", "arn:aws:iam::1:role/r"}};
  auto with = [](std::map<std::string, std::string> a, const std::map<std::string, std::string>& b) {
    a.insert(b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      {"nothing anywhere", {}, "", "", CredentialSource::None, "", "", ""},
      {"environment keys", envKeys, kDefaultKeys, "", CredentialSource::Environment, "ENVKEY", "", ""},
      {"environment keys take the environment's session token", with(envKeys, {{"AWS_SESSION_TOKEN", "envtoken"}}), "",
       "", CredentialSource::Environment, "ENVKEY", "envtoken", ""},
      {"environment keys win over web identity", with(envKeys, webIdentity), "", "", CredentialSource::Environment,
       "ENVKEY", "", ""},
      {"web identity wins over the shared files", webIdentity, kDefaultKeys, "", CredentialSource::WebIdentity, "", "",
       ""},
      {"half of the environment keys: the search goes on",
       {{"AWS_ACCESS_KEY_ID", "ENVKEY"}},
       kDefaultKeys,
       "",
       CredentialSource::CredentialsFile,
       "FILEKEY",
       "",
       ""},
      {"a session token alone is not credentials",
       {{"AWS_SESSION_TOKEN", "envtoken"}},
       "",
       "",
       CredentialSource::None,
       "",
       "",
       ""},
      {"a profile's session token, never the environment's",
       {{"AWS_SESSION_TOKEN", "envtoken"}},
       kDefaultKeys + "aws_session_token = filetoken\n",
       "",
       CredentialSource::CredentialsFile,
       "FILEKEY",
       "filetoken",
       ""},
      {"a token file without a role is not web identity",
       {{"AWS_WEB_IDENTITY_TOKEN_FILE", "/t"}},
       kDefaultKeys,
       "",
       CredentialSource::CredentialsFile,
       "FILEKEY",
       "",
       ""},
      {"the credentials file wins over the config file",
       {},
       kDefaultKeys,
       "[default]\naws_access_key_id = CONFKEY\naws_secret_access_key = s\n",
       CredentialSource::CredentialsFile,
       "FILEKEY",
       "",
       ""},
      {"keys only in the config file",
       {},
       "[default]\naws_access_key_id = HALF\n",
       "[default]\naws_access_key_id = CONFKEY\naws_secret_access_key = s\naws_session_token = conftoken\n",
       CredentialSource::ConfigFile,
       "CONFKEY",
       "conftoken",
       ""},
      {"AWS_PROFILE picks [NAME] and [profile NAME]",
       {{"AWS_PROFILE", "dev"}},
       kDefaultKeys + "[dev]\naws_access_key_id = DEVKEY\naws_secret_access_key = d\n",
       "[profile dev]\nregion = eu-west-3\n[dev]\nregion = not-this\n",
       CredentialSource::CredentialsFile,
       "DEVKEY",
       "",
       "eu-west-3"},
      {"a profile in neither file finds nothing",
       {{"AWS_PROFILE", "nosuch"}},
       kDefaultKeys,
       "",
       CredentialSource::None,
       "",
       "",
       ""},
      {"the file variables replace the home folder's files",
       {{"AWS_SHARED_CREDENTIALS_FILE", "~/.aws/config"}, {"AWS_CONFIG_FILE", "@/.aws/credentials"}},
       "[profile default]\nregion = from-credentials-path\n",
       "[default]\naws_access_key_id = SWAPPED\naws_secret_access_key = s\n",
       CredentialSource::CredentialsFile,
       "SWAPPED",
       "",
       "from-credentials-path"},
      {"AWS_REGION first", with(envKeys, {{"AWS_REGION", "r1"}, {"AWS_DEFAULT_REGION", "r2"}}), "",
       "[default]\nregion = r3\n", CredentialSource::Environment, "ENVKEY", "", "r1"},
      {"then AWS_DEFAULT_REGION", with(envKeys, {{"AWS_DEFAULT_REGION", "r2"}}), "", "[default]\nregion = r3\n",
       CredentialSource::Environment, "ENVKEY", "", "r2"},
      {"then the profile's, the credentials file's before the config file's", envKeys, "[default]\nregion = r4\n",
       "[default]\nregion = r3\n", CredentialSource::Environment, "ENVKEY", "", "r4"},
  };
  for (const Case& c : cases) {
    const Home home(c);
    auto got = resolveAwsSettings(home.lookup());
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    EXPECT_STREQ(sourceName(got->source), sourceName(c.source)) << c.name;
    EXPECT_EQ(got->region, c.region) << c.name;
    EXPECT_EQ(got->credentials == nullptr, c.source == CredentialSource::None) << c.name;
    EXPECT_EQ(got->webIdentity.has_value(), c.source == CredentialSource::WebIdentity) << c.name;
    if (c.source == CredentialSource::None || c.source == CredentialSource::WebIdentity) continue;
    auto keys = got->credentials->current();
    ASSERT_TRUE(keys) << c.name;
    EXPECT_EQ(keys->accessKeyID, c.accessKeyID) << c.name;
    EXPECT_FALSE(keys->secretKey.empty()) << c.name;
    EXPECT_EQ(keys->sessionToken, c.sessionToken) << c.name;
    EXPECT_FALSE(keys->expiration) << c.name;
  }
}

TEST(CredentialChain, WebIdentitySettingsComeFromTheEnvironmentElseTheProfile) {
  struct WebCase {
    const char* name;
    std::map<std::string, std::string> env;
    std::string config;
    WebIdentitySettings want;  // an empty session name: a generated one
  };
  const std::string profile =
      "[profile ci]\nrole_arn = arn:profile\nweb_identity_token_file = ~/token\nrole_session_name = from-profile\n"
      "region = ap-south-1\n";
  const WebCase cases[] = {
      {"all from the environment, regional endpoint",
       {{"AWS_WEB_IDENTITY_TOKEN_FILE", "/run/t"},
        {"AWS_ROLE_ARN", "arn:env"},
        {"AWS_ROLE_SESSION_NAME", "s1"},
        {"AWS_REGION", "eu-central-1"},
        {"AWS_PROFILE", "ci"}},
       profile,
       {"https://sts.eu-central-1.amazonaws.com", "arn:env", "s1", "/run/t"}},
      {"all from the profile, the endpoint from AWS_ENDPOINT_URL_STS",
       {{"AWS_PROFILE", "ci"}, {"AWS_ENDPOINT_URL_STS", "http://127.0.0.1:9/"}},
       profile,
       {"http://127.0.0.1:9/", "arn:profile", "from-profile", "@/token"}},
      {"no region: the global endpoint and a generated session name",
       {{"AWS_WEB_IDENTITY_TOKEN_FILE", "/run/t"}, {"AWS_ROLE_ARN", "arn:env"}},
       "",
       {"https://sts.amazonaws.com", "arn:env", "", "/run/t"}},
  };
  for (const WebCase& c : cases) {
    const Home home(Case{c.name, c.env, "", c.config, CredentialSource::WebIdentity, "", "", ""});
    auto got = resolveAwsSettings(home.lookup());
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    ASSERT_TRUE(got->webIdentity) << c.name;
    ASSERT_NE(got->credentials, nullptr) << c.name;
    std::string tokenFile = c.want.tokenFile;
    if (tokenFile.starts_with('@')) tokenFile.replace(0, 1, home.env.at("HOME"));
    EXPECT_EQ(got->webIdentity->stsEndpoint, c.want.stsEndpoint) << c.name;
    EXPECT_EQ(got->webIdentity->roleArn, c.want.roleArn) << c.name;
    EXPECT_EQ(got->webIdentity->tokenFile, tokenFile) << c.name;
    if (c.want.roleSessionName.empty()) {
      EXPECT_TRUE(got->webIdentity->roleSessionName.starts_with("tamlo-cli-")) << got->webIdentity->roleSessionName;
    } else {
      EXPECT_EQ(got->webIdentity->roleSessionName, c.want.roleSessionName) << c.name;
    }
  }
}

TEST(CredentialChain, AnUnreadableSharedFileIsAnError) {
  const Case c{"unreadable", {{"AWS_CONFIG_FILE", "@"}}, "", "", CredentialSource::None, "", "", ""};
  const Home home(c);
  auto got = resolveAwsSettings(home.lookup());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "read " + home.env.at("HOME") + ": is a directory");
}

}  // namespace
}  // namespace tamlo::s3
