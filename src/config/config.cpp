#include "config/config.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include "build_settings.h"
#include "config/address_class.h"
#include "config/config_toml.h"
#include "core/atomic_file.h"
#include "core/env.h"
#include "core/path.h"
#include "core/read_file.h"
#include "text/quote.h"

namespace tamlo::config {

std::string effectiveModel(const Config& c, std::string_view flag) {
  if (!flag.empty()) return std::string(flag);
  return c.defaults.model.empty() ? "turbo" : c.defaults.model;
}

std::string effectiveTarget(const Config& c, std::string_view flag) {
  if (!flag.empty()) return std::string(flag);
  return c.defaults.target.empty() ? "control" : c.defaults.target;
}

std::string Config::resolveTarget(std::string_view target) const {
  if (auto it = targets.find(std::string(target)); it != targets.end()) return it->second.address;
  if (target.find(':') != std::string_view::npos) return std::string(target);
  return "";
}

const std::map<std::string, ConfigTarget>& builtinTargets() {
  static const std::map<std::string, ConfigTarget> kTable = {
      {"control", ConfigTarget{tamlo::build::kControlUrl}},
      {"edge", ConfigTarget{tamlo::build::kEdgeAddress}},
      {"appliance", ConfigTarget{"http://localhost:8080"}},
  };
  return kTable;
}

Result<std::string> homeDir() {
  if (const char* home = nonEmptyEnv("HOME")) return std::string(home);
  // No $HOME (a service manager, a scrubbed environment): the password database still knows.
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    return std::string(found->pw_dir);
  }
  return makeError("$HOME is not defined");
}

Result<std::string> configPath() {
  Result<std::string> home = homeDir();
  if (!home) return home;
  return joinPath({*home, ".tamlo", "config.toml"});
}

Result<Config> loadConfigFileForUpdate() {
  Config c;
  Result<std::string> path = configPath();
  // Without a home there is no file to lose; the write that follows reports the missing home.
  if (!path) return c;
  struct stat st {};
  // Nothing there (not even the folder): nothing to lose.
  if (::stat(path->c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return c;
  Result<std::string> text = readWholeFile(*path);
  if (!text) return propagate(text.failure());
  if (Status s = decodeConfigToml(*text, c); !s) return propagate(s.failure(), *path + ": ");
  return c;
}

Status writeConfigFile(const Config& c) {
  Result<std::string> path = configPath();
  if (!path) return propagate(path.failure());
  std::string text = encodeConfigToml(c);
  // A value that is not valid UTF-8 would make the whole file unreadable, and readers ignore an
  // unreadable file silently: every setting in it would vanish. Refuse such a write instead.
  Config readBack;
  if (Status s = decodeConfigToml(text, readBack); !s) {
    return makeError("encode " + *path + ": the new content would not read back (" + s.error() + ")");
  }
  if (Status s = ensureDir(dirName(*path), 0700); !s) return s;
  return writeFileAtomic(*path, text, 0600);
}

Result<FileLock> lockConfigFile() {
  Result<std::string> path = configPath();
  if (!path) return FileLock();
  // A folder that cannot be made holds no file to lose either; the write reports why.
  const std::string folder = dirName(*path);
  if (Status s = ensureDir(folder, 0700); !s) return FileLock();
  // The folder, not the file: the file is replaced by a rename at every write, the folder stays, and no
  // lock file of ours is left beside the user's configuration.
  return FileLock::acquire(folder);
}

Config loadConfigFile() {
  Result<Config> c = loadConfigFileForUpdate();
  // Commands that only read the configuration carry on without a file they cannot use.
  return c ? *c : Config{};
}

Config loadConfig() {
  Config c;
  c.defaults.target = "control";
  c.defaults.model = "turbo";
  c.targets = builtinTargets();
  c.hasTargetTable = true;
  if (Result<std::string> path = configPath()) {
    if (Result<std::string> text = readWholeFile(*path)) {
      // A missing, unreadable or malformed file is deliberately silent: the defaults still work.
      (void)decodeConfigToml(*text, c);
    }
  }
  return applyEnv(std::move(c));
}

Config applyEnv(Config c) {
  if (const char* v = nonEmptyEnv("TAMLO_TARGET")) c.defaults.target = v;
  if (const char* v = nonEmptyEnv("TAMLO_CERT")) c.auth.cert = v;
  if (const char* v = nonEmptyEnv("TAMLO_KEY")) c.auth.key = v;
  if (const char* v = nonEmptyEnv("TAMLO_CA")) c.auth.ca = v;
  if (const char* v = nonEmptyEnv("TAMLO_API_KEY")) c.auth.apiKey = v;
  return c;
}

std::string expandHome(std::string_view path) {
  if (!path.starts_with('~')) return std::string(path);
  Result<std::string> home = homeDir();
  if (!home) return std::string(path);
  return joinPath({*home, path.substr(1)});
}

std::string unknownTargetText(std::string_view target) { return "unknown target " + quote(target); }

Result<std::string> httpTargetAddress(std::string_view target, const Config& c, std::string_view needs,
                                      std::string_view hint) {
  std::string address = c.resolveTarget(target);
  if (address.empty()) return makeError(unknownTargetText(target));
  if (!isHttpAddress(address)) {
    return makeError(std::string(needs) + ", got " + quote(target) + " (" + address + ")" + std::string(hint));
  }
  return address;
}

}  // namespace tamlo::config
