/*
 * Implements `config`, whose set, appliance and show subcommands runConfig dispatches to. The two
 * writing subcommands validate their input first. beginUpdate then takes the file lock and reads
 * the current file, the change is made in that record, and save writes it back and returns the
 * path for the confirmation. The lock stays held inside ConfigUpdate until the command returns.
 * show only reads the configuration and prints it, with the API key masked.
 */
#include "cmd_config/config_command.h"

#include <optional>

#include "cli/flags.h"
#include "cli/help_word.h"
#include "config/address_class.h"
#include "config/config.h"
#include "config/model_tier.h"
#include "core/exit_status.h"
#include "net/address.h"
#include "text/mask.h"
#include "text/pad.h"
#include "text/quote.h"

namespace tamlo::configure {

using config::Config;
using config::ConfigTarget;

namespace {

constexpr std::string_view kHelp =
    R"(tamlo-cli config — manage ~/.tamlo/config.toml

SYNOPSIS
  tamlo-cli config set <key> <value>
  tamlo-cli config appliance --url URL [--key KEY] [--no-default]
  tamlo-cli config show

SUBCOMMANDS
  set <key> <value>
      Set one scalar key and write the file (mode 0600). Both keys are validated
      before anything is written:
        default.target   a known target name (control, edge or appliance), an
                         http(s):// base URL, or a host:port gRPC address
        default.model    a model tier: turbo, pro or ultra
  appliance --url URL [--key KEY] [--no-default]
      Point the client at the appliance and write the file (mode 0600).
        --url URL        appliance base URL, required; must start with http://
                         or https://
        --key KEY        API key stored under [auth].api_key (optional)
        --no-default     keep the current default target; without it,
                         'appliance' becomes default.target so that later
                         commands need no --target
  show
      Print the resolved configuration to stdout: default target and model,
      targets, and the API key redacted to its prefix. Environment overrides
      (TAMLO_TARGET, TAMLO_API_KEY, ...) are reflected.

CONFIG FILE
  [default]   target = "control", model = "turbo"
  [auth]      api_key, and cert/key/ca for mTLS (written by auth init)
  [targets]   one inline-table entry per name, NAME = { address = "..." }, where
              address is an https URL or a host:port; overrides the built-ins

EXIT CODES
  0  ok
  1  error (invalid value, unknown key or subcommand, write failure)
  2  usage error: an unknown or malformed flag, reported by the flag parser
     (the appliance subcommand)

EXAMPLES
  tamlo-cli config set default.target edge
  tamlo-cli config set default.model pro
  tamlo-cli config appliance --url http://localhost:8080 --key tk_XXXXXXXXXXXXXXXX
  tamlo-cli config show)";

// `config show` lists every setting, so an absent key is named as such rather than left blank.
std::string shownKey(std::string_view key) { return key.empty() ? "(unset)" : maskKey(key, 12); }

// A rewrite of the file in progress: the lock that keeps other processes of the program from rewriting
// it meanwhile, and the file as it is now, which the rewrite must keep every setting of.
struct ConfigUpdate {
  // Declared before `config`, so it is constructed first and destroyed last.
  FileLock lock;
  Config config;
};

// Takes the lock, then reads the file. Reports and returns nothing when the lock cannot be had, or when
// the file exists but cannot be read or decoded: replacing it would lose those settings.
std::optional<ConfigUpdate> beginUpdate(Io io) {
  // The lock is taken before the read, so no other run of the program can write between this read
  // and this command's write.
  Result<FileLock> lock = config::lockConfigFile();
  if (!lock) {
    io.err << "error: lock config: " << lock.error() << "\n";
    return std::nullopt;
  }
  Result<Config> c = config::loadConfigFileForUpdate();
  if (!c) {
    io.err << "error: read config: " << c.error() << "\n";
    return std::nullopt;
  }
  // The lock moves into the result, so it stays held by the caller through save.
  return ConfigUpdate{std::move(*lock), std::move(*c)};
}

// Writes the record; on success returns the path for the confirmation line.
std::optional<std::string> save(const Config& c, Io io) {
  if (Status s = config::writeConfigFile(c); !s) {
    io.err << "error: write config: " << s.error() << "\n";
    return std::nullopt;
  }
  Result<std::string> path = config::configPath();
  // If the path cannot be found after a successful write, an empty string still counts as success,
  // and the confirmation prints an empty path.
  return path ? *path : std::string();
}

}  // namespace

bool validTargetValue(std::string_view value) {
  if (config::builtinTargets().contains(std::string(value))) return true;
  if (config::isHttpAddress(value)) return true;
  std::optional<net::HostPort> hp = net::splitHostPort(value);
  // A split with either part empty, such as a missing port, is rejected.
  return hp && !hp->host.empty() && !hp->port.empty();
}

int runConfig(const std::vector<std::string>& args, Io io) {
  // With no subcommand, help goes to stderr and the exit is 1. An explicit help word prints it to
  // stdout and exits 0.
  if (args.empty()) {
    io.err << kHelp << "\n";
    return kExitFailure;
  }
  const std::string& sub = args[0];
  if (cli::isHelpWord(sub)) {
    io.out << kHelp << "\n";
    return kExitSuccess;
  }
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (sub == "set") return runConfigSet(rest, io);
  if (sub == "show") return runConfigShow(io);
  if (sub == "appliance") return runConfigAppliance(rest, io);
  io.err << "error: unknown config subcommand: " << sub << "\n\n" << kHelp << "\n";
  return kExitFailure;
}

int runConfigSet(const std::vector<std::string>& args, Io io) {
  // Extra or missing words give exit 1 here, not the flag parser's 2.
  if (args.size() != 2) {
    io.err << "usage: tamlo-cli config set <key> <value>\n"
           << "  keys: default.target | default.model\n";
    return kExitFailure;
  }
  const std::string& key = args[0];
  const std::string& value = args[1];

  // Validation comes first: a rejected value never touches the file.
  if (key == "default.model") {
    if (!config::isModelTier(value)) {
      io.err << "error: invalid model " << quote(value) << " — must be one of: turbo, pro, ultra\n";
      return kExitFailure;
    }
  } else if (key == "default.target") {
    if (!validTargetValue(value)) {
      io.err << "error: invalid target " << quote(value)
             << " — use a known name (control/edge/appliance), an http(s):// URL, or host:port\n";
      return kExitFailure;
    }
  } else {
    io.err << "error: unknown config key " << quote(key) << " — supported: default.target, default.model\n";
    return kExitFailure;
  }

  std::optional<ConfigUpdate> update = beginUpdate(io);
  if (!update) return kExitFailure;
  Config& c = update->config;
  (key == "default.model" ? c.defaults.model : c.defaults.target) = value;
  std::optional<std::string> path = save(c, io);
  if (!path) return kExitFailure;

  io.out << "✓ " << key << " = " << value << "\n";
  io.out << "  wrote " << *path << "\n";
  return kExitSuccess;
}

ApplianceFlags defineApplianceFlags(cli::FlagSet& flags) {
  // The pointers stay null until the stringFlag and boolFlag calls below fill them.
  ApplianceFlags f{};
  f.url = flags.stringFlag("url", "", "Appliance base URL, e.g. http://localhost:8080");
  f.key = flags.stringFlag(
      "key", "",
      "API key to store under [auth].api_key (optional; omit to keep an existing key or rely on the key file)");
  f.noDefault = flags.boolFlag("no-default", false, "Don't make 'appliance' the default target");
  return f;
}

int runConfigAppliance(const std::vector<std::string>& args, Io io) {
  cli::FlagSet flags("config appliance", io);
  // These pointers are only dereferenced after parse has filled the values they point to.
  const auto [url, key, noDefault] = defineApplianceFlags(flags);
  // A status means parsing ended the command, for example on a bad flag or help. It is returned as
  // it is, which is the 2 the help text lists for a malformed flag.
  if (std::optional<int> status = flags.parse(args)) return *status;

  if (url->empty()) {
    io.err << "error: --url is required (e.g. --url http://localhost:8080)\n";
    return kExitFailure;
  }
  if (!config::isHttpAddress(*url)) {
    io.err << "error: --url must start with http:// or https:// (got " << quote(*url) << ")\n";
    return kExitFailure;
  }

  std::optional<ConfigUpdate> update = beginUpdate(io);
  if (!update) return kExitFailure;
  Config& c = update->config;
  c.hasTargetTable = true;
  // Replaces any earlier appliance entry.
  c.targets["appliance"] = ConfigTarget{*url};
  // An empty --key leaves the stored key untouched, so this command cannot clear a key.
  if (!key->empty()) c.auth.apiKey = *key;
  // Without --no-default, any earlier default target is replaced by "appliance".
  if (!*noDefault) c.defaults.target = "appliance";
  std::optional<std::string> path = save(c, io);
  if (!path) return kExitFailure;

  io.out << "✓ appliance target set to " << *url << "\n";
  if (!key->empty()) io.out << "✓ API key stored\n";
  if (!*noDefault) io.out << "✓ default target = appliance\n";
  io.out << "  wrote " << *path << "\n";
  return kExitSuccess;
}

int runConfigShow(Io io) {
  Config c = config::loadConfig();
  io.out << "default.target = " << c.defaults.target << "\n";
  io.out << "default.model  = " << c.defaults.model << "\n";
  io.out << "auth.api_key   = " << shownKey(c.auth.apiKey) << "\n";
  // The cert line is printed only when a certificate path is set.
  if (!c.auth.cert.empty()) io.out << "auth.cert      = " << c.auth.cert << "\n";
  io.out << "targets:\n";
  for (const auto& [name, target] : c.targets) {
    // The layout of two spaces, the name, then a space is what targetNamesPipeline's sed reads
    // target names from. Changing it breaks the completion of target names.
    io.out << "  " << padRight(name, 10) << " " << target.address << "  ("
           << (config::isHttpAddress(target.address) ? "http" : "grpc") << ")\n";
  }
  return kExitSuccess;
}

}  // namespace tamlo::configure
