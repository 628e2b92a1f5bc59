#include "config/config.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "build_settings.h"
#include "test_support.h"

namespace tamlo::config {
namespace {

namespace fs = std::filesystem;

using testing_support::ScopedEnv;

// Every test runs with a fresh HOME and none of the program's variables set, so the developer's own
// configuration never leaks in.
class ConfigTest : public ::testing::Test {
 protected:
  ConfigTest()
      : homeEnv_("HOME", home_.string()),
        target_("TAMLO_TARGET", std::nullopt),
        cert_("TAMLO_CERT", std::nullopt),
        key_("TAMLO_KEY", std::nullopt),
        ca_("TAMLO_CA", std::nullopt),
        apiKey_("TAMLO_API_KEY", std::nullopt),
        keyFile_("APPLIANCE_KEY_FILE", (home_ / "no-key-file").string()) {}

  void writeConfig(const std::string& text) {
    fs::create_directories(home_ / ".tamlo");
    std::ofstream(home_ / ".tamlo" / "config.toml", std::ios::binary) << text;
  }

  testing_support::TempDir homeDir_{"config_test"};
  const fs::path home_ = homeDir_.path();

 private:
  ScopedEnv homeEnv_, target_, cert_, key_, ca_, apiKey_, keyFile_;
};

TEST_F(ConfigTest, NoFileNoEnvironmentGivesDefaults) {
  Config c = loadConfig();
  EXPECT_EQ(c.defaults.target, "control");
  EXPECT_EQ(c.defaults.model, "turbo");
  EXPECT_EQ(c.auth.cert, "");
  EXPECT_EQ(c.auth.key, "");
  EXPECT_EQ(c.auth.ca, "");
  EXPECT_EQ(c.auth.apiKey, "");
  ASSERT_EQ(c.targets.size(), 3u);
  EXPECT_EQ(c.targets.at("control").address, tamlo::build::kControlUrl);
  EXPECT_EQ(c.targets.at("edge").address, tamlo::build::kEdgeAddress);
  EXPECT_EQ(c.targets.at("appliance").address, "http://localhost:8080");
}

TEST_F(ConfigTest, BuiltinAddressesHaveTheRequiredShape) {
  std::string control = tamlo::build::kControlUrl;
  EXPECT_TRUE(control.starts_with("https://"));
  EXPECT_FALSE(control.ends_with("/"));
  EXPECT_TRUE(std::string(tamlo::build::kEdgeAddress).ends_with(":8443"));
}

TEST_F(ConfigTest, FileOverridesBuiltinTarget) {
  writeConfig("[targets.control]\naddress = \"https://10.9.8.7:8443\"\n");
  Config c = loadConfig();
  EXPECT_EQ(c.resolveTarget("control"), "https://10.9.8.7:8443");
  EXPECT_EQ(c.resolveTarget("edge"), tamlo::build::kEdgeAddress);
}

TEST_F(ConfigTest, FileAddsTargetAndBuiltinsStay) {
  writeConfig("[default]\nmodel = \"pro\"\n\n[targets.lab]\naddress = \"10.1.2.3:50051\"\n");
  Config c = loadConfig();
  EXPECT_EQ(c.defaults.target, "control");  // not in the file: the default stays
  EXPECT_EQ(c.defaults.model, "pro");
  EXPECT_EQ(c.resolveTarget("lab"), "10.1.2.3:50051");
  EXPECT_EQ(c.resolveTarget("control"), tamlo::build::kControlUrl);
  EXPECT_EQ(c.resolveTarget("edge"), tamlo::build::kEdgeAddress);
  EXPECT_EQ(c.resolveTarget("appliance"), "http://localhost:8080");
}

TEST_F(ConfigTest, InlineTablesMixedCaseKeysAndUnknownKeys) {
  writeConfig(
      "colour = \"blue\"\n"
      "[Default]\nTarget = \"edge\"\nextra = 5\n"
      "[auth]\nAPI_KEY = \"k1\"\ncert = \"~/c.pem\"\n"
      "[targets]\nlab = { address = \"10.1.2.3:50051\", note = 1 }\nempty = {}\n");
  Result<Config> c = loadConfigFileForUpdate();
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c->defaults.target, "edge");
  EXPECT_EQ(c->defaults.model, "");
  EXPECT_EQ(c->auth.apiKey, "k1");
  EXPECT_EQ(c->auth.cert, "~/c.pem");
  EXPECT_TRUE(c->hasTargetTable);
  ASSERT_EQ(c->targets.size(), 2u);
  EXPECT_EQ(c->targets.at("lab").address, "10.1.2.3:50051");
  // An entry without an address is there, with an empty one, and counts as unknown.
  EXPECT_EQ(c->targets.at("empty").address, "");
  EXPECT_EQ(c->resolveTarget("empty"), "");
}

TEST_F(ConfigTest, FileAloneHasNoDefaultsBuiltinsOrEnvironment) {
  ScopedEnv target("TAMLO_TARGET", "edge");
  writeConfig("[default]\nmodel = \"ultra\"\n");
  Config c = loadConfigFile();
  EXPECT_EQ(c.defaults.target, "");
  EXPECT_EQ(c.defaults.model, "ultra");
  EXPECT_TRUE(c.targets.empty());
  EXPECT_FALSE(c.hasTargetTable);

  fs::remove(home_ / ".tamlo" / "config.toml");
  Result<Config> missing = loadConfigFileForUpdate();
  ASSERT_TRUE(missing.ok()) << missing.error();
  EXPECT_EQ(missing->defaults.model, "");
  EXPECT_FALSE(missing->hasTargetTable);
}

TEST_F(ConfigTest, InvalidTomlIsSilentlyTheSameAsNoFile) {
  writeConfig("[default\ntarget = \"edge\"\n");
  Config c = loadConfig();
  EXPECT_EQ(c.defaults.target, "control");
  EXPECT_EQ(c.targets.size(), 3u);
  EXPECT_EQ(loadConfigFile().defaults.target, "");

  Result<Config> forUpdate = loadConfigFileForUpdate();
  ASSERT_FALSE(forUpdate.ok());
  std::string path = (home_ / ".tamlo" / "config.toml").string();
  EXPECT_TRUE(forUpdate.error().starts_with(path + ": line 1, column ")) << forUpdate.error();
}

struct WrongTypeCase {
  std::string toml;
  std::string message;  // after "<path>: "
};

TEST_F(ConfigTest, WrongTypedValueIsAnErrorForUpdateAndIgnoredOtherwise) {
  const std::vector<WrongTypeCase> cases = {
      {"[default]\ntarget = 5\n", "line 2, column 10: default.target: expected a string, found an integer"},
      {"default = \"x\"\n", "line 1, column 11: default: expected a table, found a string"},
      {"[auth]\napi_key = [\"a\"]\n", "line 2, column 11: auth.api_key: expected a string, found an array"},
      {"[targets]\nlab = \"10.0.0.1:1\"\n", "line 2, column 7: targets.lab: expected a table, found a string"},
      {"[targets.lab]\naddress = true\n", "line 2, column 11: targets.lab.address: expected a string, found a boolean"},
  };
  ScopedEnv apiKey("TAMLO_API_KEY", "from-env");
  const std::string path = (home_ / ".tamlo" / "config.toml").string();
  for (const WrongTypeCase& tc : cases) {
    SCOPED_TRACE(tc.toml);
    writeConfig(tc.toml);
    Result<Config> forUpdate = loadConfigFileForUpdate();
    ASSERT_FALSE(forUpdate.ok());
    EXPECT_EQ(forUpdate.error(), path + ": " + tc.message);

    Config c = loadConfig();
    EXPECT_EQ(c.defaults.target, "control");
    EXPECT_EQ(c.targets.size(), 3u);
    EXPECT_EQ(c.auth.apiKey, "from-env");
  }
}

TEST_F(ConfigTest, EnvironmentOverridesOnlyWhenNonEmpty) {
  writeConfig(
      "[default]\ntarget = \"appliance\"\n"
      "[auth]\ncert = \"c\"\nkey = \"k\"\nca = \"a\"\napi_key = \"file-key\"\n");
  {
    ScopedEnv target("TAMLO_TARGET", "edge");
    ScopedEnv cert("TAMLO_CERT", "~/env.crt");
    ScopedEnv key("TAMLO_KEY", " env.key ");
    ScopedEnv ca("TAMLO_CA", "env-ca");
    ScopedEnv apiKey("TAMLO_API_KEY", "env-api");
    Config c = loadConfig();
    EXPECT_EQ(c.defaults.target, "edge");
    EXPECT_EQ(c.auth.cert, "~/env.crt");  // taken as is: no expansion
    EXPECT_EQ(c.auth.key, " env.key ");   // and no trimming
    EXPECT_EQ(c.auth.ca, "env-ca");
    EXPECT_EQ(c.auth.apiKey, "env-api");
  }
  {
    ScopedEnv target("TAMLO_TARGET", "");
    ScopedEnv apiKey("TAMLO_API_KEY", "");
    Config c = loadConfig();
    EXPECT_EQ(c.defaults.target, "appliance");
    EXPECT_EQ(c.auth.apiKey, "file-key");
    EXPECT_EQ(c.auth.cert, "c");
  }
}

TEST_F(ConfigTest, ResolveTarget) {
  writeConfig("[targets.blank]\naddress = \"\"\n");
  Config c = loadConfig();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"foo", ""},
      {"foo:1234", "foo:1234"},
      {"http://10.0.0.5:8080", "http://10.0.0.5:8080"},
      {"edge", tamlo::build::kEdgeAddress},
      {"control", tamlo::build::kControlUrl},
      {"Edge", ""},  // names are case-sensitive
      {"blank", ""},
      {"", ""},
  };
  for (const auto& [target, want] : cases) {
    EXPECT_EQ(c.resolveTarget(target), want) << target;
  }
}

TEST_F(ConfigTest, ExpandHome) {
  ScopedEnv home("HOME", "/home/u/");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"~/.tamlo/client.crt", "/home/u/.tamlo/client.crt"},
      {"~bob/x", "/home/u/bob/x"},
      {"~", "/home/u"},
      {"~/", "/home/u"},
      {"~//a/./b/../c", "/home/u/a/c"},
      {"", ""},
      {"/etc/~x", "/etc/~x"},
      {"rel/./path", "rel/./path"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(expandHome(in), want) << in;
  }
}

TEST_F(ConfigTest, ConfigPathJoinsAndCleans) {
  ScopedEnv home("HOME", "/home/u//");
  Result<std::string> path = configPath();
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, "/home/u/.tamlo/config.toml");
}

TEST_F(ConfigTest, MissingHomeFallsBackToThePasswordDatabase) {
  ScopedEnv home("HOME", std::nullopt);
  struct passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  Result<std::string> dir = homeDir();
  ASSERT_TRUE(dir.ok()) << dir.error();
  EXPECT_EQ(*dir, pw->pw_dir);
  ScopedEnv emptyHome("HOME", "");
  EXPECT_EQ(homeDir().value(), pw->pw_dir);
}

}  // namespace
}  // namespace tamlo::config
