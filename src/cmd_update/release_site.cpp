#include "cmd_update/release_site.h"

#include "build_settings.h"

namespace tamlo::update {

std::string latestVersionUrl() { return std::string(build::kReleaseBaseUrl) + "/dl/tamlo-cli/latest/VERSION"; }

std::string upgradeCommand(std::string_view os) {
  if (os == "windows") {
    return "download " + std::string(build::kReleaseBaseUrl) + "/dl/tamlo-cli/latest/tamlo-cli-windows-amd64.exe";
  }
  return "curl -fsSL " + std::string(build::kReleaseBaseUrl) + "/install.sh | sh";
}

std::string_view buildOs() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "darwin";
#else
  return "linux";
#endif
}

}  // namespace tamlo::update
