#include "s3/shared_profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "test_support.h"

namespace tamlo::s3 {
namespace {

using testing_support::TempDir;

TEST(SharedProfile, ConfigFileSectionsArePrefixedExceptDefault) {
  const IniFile file = parseIni(
      "[default]\nregion = a\nx = 1\n"
      "[profile default]\nregion = b\n"
      "[profile\tdev]\nregion = c\n"
      "[dev]\nregion = not-a-config-profile\n"
      "[profiledev]\nregion = d\n");
  struct Case {
    const char* name;
    IniSection want;
  };
  const Case cases[] = {
      {"default", {{"region", "b"}, {"x", "1"}}},
      {"dev", {{"region", "c"}}},
      {"profiledev", {}},
      {"missing", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(configFileProfile(file, c.name), c.want) << c.name;
}

TEST(SharedProfile, LoadsBothFilesAndTreatsMissingOnesAsEmpty) {
  TempDir dir("shared-profile");
  const std::string credentials = (dir.path() / "credentials").string();
  const std::string config = (dir.path() / "config").string();
  std::ofstream(credentials) << "[dev]\naws_access_key_id = AK\n[profile dev]\naws_access_key_id = wrong\n";
  std::ofstream(config) << "[profile dev]\nregion = eu-north-1\n[dev]\nregion = wrong\n";

  auto both = loadSharedProfile("dev", {credentials, config});
  ASSERT_TRUE(both) << both.error();
  EXPECT_EQ(both->fromCredentials, (IniSection{{"aws_access_key_id", "AK"}}));
  EXPECT_EQ(both->fromConfig, (IniSection{{"region", "eu-north-1"}}));

  auto none = loadSharedProfile("dev", {(dir.path() / "nope").string(), ""});
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->fromCredentials.empty() && none->fromConfig.empty());
}

TEST(SharedProfile, AFileThatCannotBeReadIsAnError) {
  TempDir dir("shared-profile");
  const std::string folder = (dir.path() / "credentials").string();
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  auto got = loadSharedProfile("default", {folder, ""});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "read " + folder + ": is a directory");
}

}  // namespace
}  // namespace tamlo::s3
