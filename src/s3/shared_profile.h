// One named profile of the shared AWS files: the credentials file (~/.aws/credentials) and the config file
// (~/.aws/config), where a profile is "[NAME]" and "[profile NAME]" respectively, "[default]" in both.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "s3/ini_file.h"

namespace tamlo::s3 {

struct SharedFilePaths {
  std::string credentials;  // empty: no such file
  std::string config;
};

struct SharedProfile {
  IniSection fromCredentials;
  IniSection fromConfig;
};

// Reads both files; one that does not exist counts as empty. An error means a file exists but could not
// be read ("open PATH: permission denied").
Result<SharedProfile> loadSharedProfile(std::string_view name, const SharedFilePaths& paths);

// The profile's section of a config file. "[profile default]" is taken for "[default]" too, and wins over
// it, as the SDKs do.
IniSection configFileProfile(const IniFile& file, std::string_view name);

}  // namespace tamlo::s3
