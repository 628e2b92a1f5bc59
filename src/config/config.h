// The effective configuration: built-in defaults and targets, then ~/.tamlo/config.toml, then the
// environment. Each command loads it once and treats it as an immutable value.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/file_lock.h"
#include "core/result.h"

namespace tamlo::config {

struct ConfigDefault {
  std::string target;
  std::string model;
};

struct ConfigAuth {
  std::string cert;
  std::string key;
  std::string ca;
  std::string apiKey;
};

struct ConfigTarget {
  std::string address;
};

struct Config {
  ConfigDefault defaults;
  ConfigAuth auth;
  std::map<std::string, ConfigTarget> targets;
  // Whether a target table exists at all: the file layout writes "[targets]" only then.
  bool hasTargetTable = false;

  // The address behind a target name or literal address; empty when the target is unknown (a configured
  // target with an empty address is unknown too, to every caller).
  std::string resolveTarget(std::string_view target) const;
};

// The built-in target table: control, edge, appliance.
const std::map<std::string, ConfigTarget>& builtinTargets();

Result<std::string> homeDir();
Result<std::string> configPath();

// Defaults and built-in targets, then the file, then the environment. Never fails, prints nothing.
Config loadConfig();
// The file's content alone (no defaults, no built-ins, no environment); every failure is ignored.
Config loadConfigFile();
// The file's content alone for a read-modify-write: a missing file gives an empty record, but a file that
// exists and cannot be read or decoded is an error, so that rewriting it never discards its settings.
Result<Config> loadConfigFileForUpdate();
// Replaces the file atomically with the whole record in the fixed layout (folder made 0700, file 0600).
Status writeConfigFile(const Config& c);
// Serialises read-modify-writes of the file between processes: the lock on the folder that holds it
// (made 0700 when missing), held until the returned value goes. Without a home or a folder there is nothing to
// guard, and the write that follows reports why.
Result<FileLock> lockConfigFile();

Config applyEnv(Config c);

// A command's model tier: its --model flag, else the configured default, else "turbo".
std::string effectiveModel(const Config& c, std::string_view flag);
// A command's target: its --target flag, else the configured default (TAMLO_TARGET already applied),
// else "control".
std::string effectiveTarget(const Config& c, std::string_view flag);

std::string expandHome(std::string_view path);

// "unknown target %q", what a command reports after "error: " when resolveTarget finds nothing.
std::string unknownTargetText(std::string_view target);

// The HTTP address behind `target`, for a call that has no gRPC form. An unknown target is an error, and
// so is a gRPC one: "NEEDS, got %q (ADDRESS)HINT", so the caller names the call and what to do instead.
Result<std::string> httpTargetAddress(std::string_view target, const Config& c, std::string_view needs,
                                      std::string_view hint);

}  // namespace tamlo::config
