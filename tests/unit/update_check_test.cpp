#include "cmd_update/update_check.h"

#include <gtest/gtest.h>

#include <sstream>

#include "build_settings.h"
#include "cmd_update/release_site.h"

namespace tamlo::update {
namespace {

std::string report(std::string_view version, std::string_view latest, std::string_view os = "linux") {
  std::ostringstream out;
  reportComparison(out, version, latest, os);
  return out.str();
}

TEST(ReportComparison, EveryOutcome) {
  const std::string upgrade = upgradeCommand("linux");
  const struct {
    std::string version, latest, text;
  } cases[] = {
      {"v0.5.2", "v0.5.2", "tamlo-cli v0.5.2 is up to date\n"},
      {"v0.5.2", "0.5.2", "tamlo-cli v0.5.2 is up to date\n"},
      {"v1.2", "1.2.0", "tamlo-cli v1.2 is up to date\n"},
      {"v0.5.2", "v0.6.0", "Update available: v0.5.2 → v0.6.0\n\nUpgrade:\n  " + upgrade + "\n"},
      {"v0.5.2", "v0.5.10", "Update available: v0.5.2 → v0.5.10\n\nUpgrade:\n  " + upgrade + "\n"},
      {"v0.5.2-3-g1a2b3c4", "v0.5.2",
       "tamlo-cli v0.5.2-3-g1a2b3c4 is newer than the latest published release (v0.5.2)\n"},
      {"v0.5.2", "v0.5.2-rc1",
       "tamlo-cli v0.5.2 is not the latest published release (v0.5.2-rc1)\n\nTo install the latest release:\n  " +
           upgrade + "\n"},
      {"dev", "v0.6.0", "tamlo-cli dev build — latest release is v0.6.0\n"},
      {"dev", "1.2-rc.1", "tamlo-cli dev build — latest release is 1.2-rc.1\n"},
      // Only the leading "v" of each side is dropped before the byte comparison.
      {"vv1.2", "v1.2",
       "tamlo-cli vv1.2 is not the latest published release (v1.2)\n\nTo install the latest release:\n  " + upgrade +
           "\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(report(c.version, c.latest), c.text) << c.version << " / " << c.latest;
}

TEST(UpgradeCommand, PerOperatingSystem) {
  const std::string site = build::kReleaseBaseUrl;
  EXPECT_EQ(upgradeCommand("linux"), "curl -fsSL " + site + "/install.sh | sh");
  EXPECT_EQ(upgradeCommand("darwin"), "curl -fsSL " + site + "/install.sh | sh");
  EXPECT_EQ(upgradeCommand("windows"), "download " + site + "/dl/tamlo-cli/latest/tamlo-cli-windows-amd64.exe");
  EXPECT_EQ(latestVersionUrl(), site + "/dl/tamlo-cli/latest/VERSION");
  EXPECT_EQ(report("v0.5.2", "v0.6.0", "windows"),
            "Update available: v0.5.2 → v0.6.0\n\nUpgrade:\n  " + upgradeCommand("windows") + "\n");
}

}  // namespace
}  // namespace tamlo::update
