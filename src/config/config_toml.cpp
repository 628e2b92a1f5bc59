// The writer side of the configuration file. Every write encodes the whole record again in one fixed
// layout, so files written by any version of the program look alike and diff cleanly.

#include <string>

#include "config/config.h"
#include "core/atomic_file.h"
#include "core/path.h"

namespace tamlo::config {

namespace {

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

Status writeConfigFile(const Config& c) {
  Result<std::string> path = configPath();
  if (!path) return makeError(path.error());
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

}  // namespace tamlo::config
