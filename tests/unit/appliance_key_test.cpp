#include "config/appliance_key.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "config/config.h"
#include "test_support.h"

namespace tamlo::config {
namespace {

namespace fs = std::filesystem;
using testing_support::ScopedEnv;

// A fresh HOME without a configuration file and no key in the environment, so that only what a case
// sets can answer.
class ApplianceKeyTest : public ::testing::Test {
 protected:
  testing_support::TempDir homeDir_{"appliance_key_test"};
  const fs::path home_ = homeDir_.path();

 private:
  ScopedEnv homeEnv_{"HOME", home_.string()};
  ScopedEnv apiKey_{"TAMLO_API_KEY", std::nullopt};
};

TEST_F(ApplianceKeyTest, ConfiguredKeyThenKeyFile) {
  const fs::path keyFile = home_ / "api_key";
  std::ofstream(keyFile) << "  file-key-123\n";
  ScopedEnv keyFileEnv("APPLIANCE_KEY_FILE", keyFile.string());

  Config c;
  c.auth.apiKey = "\t cfg-key \xC2\xA0\n";
  EXPECT_EQ(applianceKey(c), "cfg-key");

  // A key of white space only is no key: the key file answers, without its line feed.
  c.auth.apiKey = " \t\r\n";
  EXPECT_EQ(applianceKey(c), "file-key-123");

  {
    ScopedEnv apiKey("TAMLO_API_KEY", "   ");
    EXPECT_EQ(applianceKey(loadConfig()), "file-key-123");
  }
  {
    ScopedEnv apiKey("TAMLO_API_KEY", "env-key");
    EXPECT_EQ(applianceKey(loadConfig()), "env-key");
  }

  ScopedEnv missing("APPLIANCE_KEY_FILE", (home_ / "missing").string());
  EXPECT_EQ(applianceKey(Config{}), "");
}

}  // namespace
}  // namespace tamlo::config
