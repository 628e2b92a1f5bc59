// Where releases are published: the download site is a build-time setting, the paths on it are fixed.
#pragma once

#include <string>
#include <string_view>

namespace tamlo::update {

// The latest release's VERSION file: <site>/dl/tamlo-cli/latest/VERSION.
std::string latestVersionUrl();

// The line that upgrades the client on `os` (the operating system it was built for): a download link on
// Windows, the install script piped into sh elsewhere.
std::string upgradeCommand(std::string_view os);

// The operating system this binary was built for: "windows", "darwin" or "linux".
std::string_view buildOs();

}  // namespace tamlo::update
