#include "config/config.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include <toml++/toml.h>

#include "build_settings.h"
#include "core/path.h"
#include "core/read_file.h"
#include "net/address.h"
#include "text/trim.h"

namespace tamlo::config {

namespace {

constexpr std::string_view kDefaultKeyFile = "/var/lib/tamlo/api_key";

std::optional<std::string> nonEmptyEnv(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// ---- TOML decoding ----
//
// The file is decoded the way a struct decoder maps TOML onto records: a key matches its field exactly,
// else without regard to ASCII case; keys the record does not know are ignored; a value of the wrong type
// is an error.

std::string positionOf(const toml::node& node) {
  const toml::source_region& where = node.source();
  return "line " + std::to_string(where.begin.line) + ", column " + std::to_string(where.begin.column);
}

std::string_view typeName(toml::node_type type) {
  switch (type) {
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a float";
    case toml::node_type::boolean: return "a boolean";
    case toml::node_type::date: return "a date";
    case toml::node_type::time: return "a time";
    case toml::node_type::date_time: return "a date-time";
    case toml::node_type::none: break;
  }
  return "nothing";
}

Error typeError(const toml::node& node, std::string_view key, toml::node_type wanted) {
  return makeError(positionOf(node) + ": " + std::string(key) + ": expected " + std::string(typeName(wanted)) +
                   ", found " + std::string(typeName(node.type())));
}

bool equalFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

const toml::node* findField(const toml::table& table, std::string_view field) {
  if (const toml::node* exact = table.get(field)) return exact;
  for (const auto& [key, node] : table) {
    if (equalFoldAscii(key.str(), field)) return &node;
  }
  return nullptr;
}

Status decodeString(const toml::table& table, std::string_view field, std::string_view path, std::string& out) {
  const toml::node* node = findField(table, field);
  if (node == nullptr) return Status::success();
  const auto* value = node->as_string();
  if (value == nullptr) return typeError(*node, std::string(path) + "." + std::string(field), toml::node_type::string);
  out = value->get();
  return Status::success();
}

// Finds a sub-table field; nullptr when absent, an error when present with another type.
Result<const toml::table*> findTable(const toml::table& table, std::string_view field, std::string_view path) {
  const toml::node* node = findField(table, field);
  if (node == nullptr) return static_cast<const toml::table*>(nullptr);
  const toml::table* sub = node->as_table();
  if (sub == nullptr) return typeError(*node, path, toml::node_type::table);
  return sub;
}

Status decodeInto(const toml::table& root, Config& c) {
  Result<const toml::table*> defaults = findTable(root, "default", "default");
  if (!defaults) return makeError(defaults.error());
  if (*defaults != nullptr) {
    if (Status s = decodeString(**defaults, "target", "default", c.defaults.target); !s) return s;
    if (Status s = decodeString(**defaults, "model", "default", c.defaults.model); !s) return s;
  }

  Result<const toml::table*> auth = findTable(root, "auth", "auth");
  if (!auth) return makeError(auth.error());
  if (*auth != nullptr) {
    if (Status s = decodeString(**auth, "cert", "auth", c.auth.cert); !s) return s;
    if (Status s = decodeString(**auth, "key", "auth", c.auth.key); !s) return s;
    if (Status s = decodeString(**auth, "ca", "auth", c.auth.ca); !s) return s;
    if (Status s = decodeString(**auth, "api_key", "auth", c.auth.apiKey); !s) return s;
  }

  Result<const toml::table*> targets = findTable(root, "targets", "targets");
  if (!targets) return makeError(targets.error());
  if (*targets != nullptr) {
    c.hasTargetTable = true;
    for (const auto& [key, node] : **targets) {
      const std::string name(key.str());
      const toml::table* entry = node.as_table();
      if (entry == nullptr) return typeError(node, "targets." + name, toml::node_type::table);
      // Each entry replaces any earlier one of that name whole: an entry without address has none.
      ConfigTarget target;
      if (Status s = decodeString(*entry, "address", "targets." + name, target.address); !s) return s;
      c.targets[name] = std::move(target);
    }
  }
  return Status::success();
}

Result<toml::table> parseToml(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    const toml::source_position& at = e.source().begin;
    return makeError("line " + std::to_string(at.line) + ", column " + std::to_string(at.column) + ": " +
                     std::string(e.description()));
  }
}

}  // namespace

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
  static const std::map<std::string, ConfigTarget> table = {
      {"control", ConfigTarget{tamlo::build::kControlUrl}},
      {"edge", ConfigTarget{tamlo::build::kEdgeAddress}},
      {"appliance", ConfigTarget{"http://localhost:8080"}},
  };
  return table;
}

Result<std::string> homeDir() {
  if (std::optional<std::string> home = nonEmptyEnv("HOME")) return *home;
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

Status decodeConfigToml(std::string_view text, Config& into) {
  Result<toml::table> root = parseToml(text);
  if (!root) return makeError(root.error());
  // Decode into a copy so that a bad value leaves the record exactly as it was.
  Config decoded = into;
  if (Status s = decodeInto(*root, decoded); !s) return s;
  into = std::move(decoded);
  return Status::success();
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
  if (!text) return makeError(text.error());
  if (Status s = decodeConfigToml(*text, c); !s) return makeError(*path + ": " + s.error());
  return c;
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
  if (auto v = nonEmptyEnv("TAMLO_TARGET")) c.defaults.target = *v;
  if (auto v = nonEmptyEnv("TAMLO_CERT")) c.auth.cert = *v;
  if (auto v = nonEmptyEnv("TAMLO_KEY")) c.auth.key = *v;
  if (auto v = nonEmptyEnv("TAMLO_CA")) c.auth.ca = *v;
  if (auto v = nonEmptyEnv("TAMLO_API_KEY")) c.auth.apiKey = *v;
  return c;
}

std::string expandHome(std::string_view path) {
  if (!path.starts_with('~')) return std::string(path);
  Result<std::string> home = homeDir();
  if (!home) return std::string(path);
  return joinPath({*home, path.substr(1)});
}

bool isHttpAddress(std::string_view address) {
  return address.starts_with("http://") || address.starts_with("https://");
}

bool targetUsesTLS(std::string_view address) {
  std::string host(address);
  if (std::optional<net::HostPort> hp = net::splitHostPort(address)) host = hp->host;
  std::optional<net::IpInfo> ip = net::parseIp(host);
  if (ip && (ip->loopback || ip->privateRange)) return false;
  return true;
}

std::string applianceKey(const Config& c) {
  std::string_view configured = trimSpace(c.auth.apiKey);
  if (!configured.empty()) return std::string(configured);
  std::string keyFile = nonEmptyEnv("APPLIANCE_KEY_FILE").value_or(std::string(kDefaultKeyFile));
  Result<std::string> content = readWholeFile(keyFile);
  if (!content) return "";
  return std::string(trimSpace(*content));
}

}  // namespace tamlo::config
