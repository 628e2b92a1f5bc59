#include "resumable/progress_file.h"

#include <vector>

#include "core/atomic_file.h"
#include "core/read_file.h"
#include "text/json_escape.h"
#include "text/json_value.h"

namespace tamlo::resumable {

namespace {

constexpr const char* kCompleted = "completed";

// Whether a member name is read into the "completed" field: exactly or up to letter case, with the
// same folding rules the JSON reader uses for records.
bool namesCompleted(const std::string& name) {
  const json::Value probe = json::Value::makeObject({{name, json::Value()}});
  return probe.findField(kCompleted) != nullptr;
}

// Adds one "completed" object to `into`, the way a decoder fills an existing map: every member that
// names the field is applied in turn, entries accumulate, null resets, and a null value reads as "".
bool applyCompleted(const json::Value& v, std::optional<ProgressEntries>& into) {
  if (v.isNull()) {
    into.reset();
    return true;
  }
  if (!v.isObject()) return false;
  if (!into) into.emplace();
  for (const auto& [key, value] : v.members()) {
    if (value.isNull()) {
      (*into)[key] = "";
    } else if (value.isString()) {
      (*into)[key] = value.str();
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<ProgressEntries> loadProgress(const std::string& path) {
  Result<std::string> text = readWholeFile(path);
  if (!text) return std::nullopt;
  Result<json::Value> doc = json::parse(*text);
  if (!doc) return std::nullopt;
  if (doc->isNull()) return std::nullopt;
  if (!doc->isObject()) return std::nullopt;
  std::optional<ProgressEntries> completed;
  for (const auto& [name, value] : doc->members()) {
    if (!namesCompleted(name)) continue;
    if (!applyCompleted(value, completed)) return std::nullopt;
  }
  return completed;
}

std::string encodeProgress(const ProgressEntries& completed) {
  // Written directly rather than through the general indented writer: a long run saves a map of hundreds
  // of thousands of entries again and again, and the layout is fixed (two-space indent, one entry a line).
  if (completed.empty()) return "{\n  \"completed\": {}\n}";
  std::string out;
  // A guess, not a count: walking the map twice would cost more than the rare regrowth of the string.
  out.reserve(32 + completed.size() * 64);
  out += "{\n  \"completed\": {\n";
  bool first = true;
  for (const auto& [key, fingerprint] : completed) {
    if (!first) out += ",\n";
    first = false;
    out += "    ";
    json::appendString(out, key);
    out += ": ";
    json::appendString(out, fingerprint);
  }
  out += "\n  }\n}";
  return out;
}

Status saveProgress(const std::string& path, const ProgressEntries& completed) {
  return writeFileAtomic(path, encodeProgress(completed), 0644, LinkPolicy::ReplaceLink);
}

}  // namespace tamlo::resumable
