#include "config/config_toml.h"

#include <toml++/toml.h>

#include <string>

namespace tamlo::config {

namespace {

// ---- decoding ----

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
  if (!defaults) return propagate(defaults.failure());
  if (*defaults != nullptr) {
    if (Status s = decodeString(**defaults, "target", "default", c.defaults.target); !s) return s;
    if (Status s = decodeString(**defaults, "model", "default", c.defaults.model); !s) return s;
  }

  Result<const toml::table*> auth = findTable(root, "auth", "auth");
  if (!auth) return propagate(auth.failure());
  if (*auth != nullptr) {
    if (Status s = decodeString(**auth, "cert", "auth", c.auth.cert); !s) return s;
    if (Status s = decodeString(**auth, "key", "auth", c.auth.key); !s) return s;
    if (Status s = decodeString(**auth, "ca", "auth", c.auth.ca); !s) return s;
    if (Status s = decodeString(**auth, "api_key", "auth", c.auth.apiKey); !s) return s;
  }

  Result<const toml::table*> targets = findTable(root, "targets", "targets");
  if (!targets) return propagate(targets.failure());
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

// ---- encoding ----

constexpr char kHexDigits[] = "0123456789ABCDEF";

// A TOML basic string. Everything but the double quote, the backslash and the control characters is
// written as it is.
std::string basicString(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out += kHexDigits[c >> 4];
          out += kHexDigits[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

bool isBareKey(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string tomlKey(std::string_view name) { return isBareKey(name) ? std::string(name) : basicString(name); }

void appendKeyValue(std::string& out, std::string_view indent, std::string_view key, std::string_view value) {
  out += indent;
  out += key;
  out += " = ";
  out += basicString(value);
  out += '\n';
}

}  // namespace

Status decodeConfigToml(std::string_view text, Config& into) {
  Result<toml::table> root = parseToml(text);
  if (!root) return propagate(root.failure());
  // Decode into a copy so that a bad value leaves the record exactly as it was.
  Config decoded = into;
  if (Status s = decodeInto(*root, decoded); !s) return s;
  into = std::move(decoded);
  return Status::success();
}

std::string encodeConfigToml(const Config& c) {
  std::string out = "[default]\n";
  appendKeyValue(out, "  ", "target", c.defaults.target);
  if (!c.defaults.model.empty()) appendKeyValue(out, "  ", "model", c.defaults.model);

  out += "\n[auth]\n";
  appendKeyValue(out, "  ", "cert", c.auth.cert);
  appendKeyValue(out, "  ", "key", c.auth.key);
  appendKeyValue(out, "  ", "ca", c.auth.ca);
  appendKeyValue(out, "  ", "api_key", c.auth.apiKey);

  // A record built in code may hold targets without having been read from a file; never drop them.
  if (c.hasTargetTable || !c.targets.empty()) {
    out += "\n[targets]\n";
    for (const auto& [name, target] : c.targets) {
      out += "  [targets.";
      out += tomlKey(name);
      out += "]\n";
      appendKeyValue(out, "    ", "address", target.address);
    }
  }
  return out;
}

}  // namespace tamlo::config
