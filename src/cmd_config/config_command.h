// The `config` command: the only writer of ~/.tamlo/config.toml (set, appliance) and its viewer (show).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/flags.h"
#include "core/io.h"

namespace tamlo::configure {

// Each returns the process exit status.
int runConfig(const std::vector<std::string>& args, Io io);
int runConfigSet(const std::vector<std::string>& args, Io io);
int runConfigAppliance(const std::vector<std::string>& args, Io io);
int runConfigShow(Io io);

// The flags of `config appliance`, owned by the set they were defined in.
struct ApplianceFlags {
  std::string* url;
  std::string* key;
  bool* noDefault;
};
ApplianceFlags defineApplianceFlags(cli::FlagSet& flags);

// Whether `value` may be stored as default.target: a built-in target name, an http(s):// URL or a
// host:port with both parts present. Names configured under [targets] do not count.
bool validTargetValue(std::string_view value);

}  // namespace tamlo::configure
