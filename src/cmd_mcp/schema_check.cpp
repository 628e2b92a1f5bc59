/*
 * Checks a JSON value against a small subset of JSON Schema by walking the schema and the value
 * together, recursing into array items and object members. It stops at the first violation and
 * returns it as a message that names where it is. Paths grow from an empty string by dotted member
 * names and bracketed indexes, and the root name stands in for the empty path. Tool schemas come
 * from the tool catalogue, which is parsed once into a static value and searched by tool name.
 */
#include "cmd_mcp/schema_check.h"

#include <cmath>
#include <vector>

#include "cmd_mcp/tool_catalog.h"
#include "text/quote.h"

namespace tamlo::mcp {

namespace {

// The empty path means the whole value, so it is shown by its root name, such as "arguments".
std::string at(std::string_view path, std::string_view root) { return quote(path.empty() ? root : path); }

// Joins a member onto a path: "" and "rows" give "rows"; "rows[0]" and "query" give
// "rows[0].query".
std::string member(std::string_view path, std::string_view name) {
  return path.empty() ? std::string(name) : std::string(path) + "." + std::string(name);
}

// The schema bound is truncated to a whole count for the message: 1 gives "1 item" and 64 gives
// "64 items".
std::string itemsText(double n) {
  const auto count = static_cast<long long>(n);
  return std::to_string(count) + (count == 1 ? " item" : " items");
}

// The type keyword: whether `value` is of `type`, and the words for it.
bool hasType(const json::Value& value, std::string_view type) {
  if (type == "object") return value.isObject();
  if (type == "array") return value.isArray();
  if (type == "string") return value.isString();
  if (type == "boolean") return value.isBool();
  if (type == "number") return value.isNumber();
  // An integer is a finite number with no fractional part, so 3.0 passes and 3.5 fails.
  if (type == "integer")
    return value.isNumber() && std::isfinite(value.number()) && std::trunc(value.number()) == value.number();
  if (type == "null") return value.isNull();
  // A type name not listed here puts no constraint on the value.
  return true;
}

// Falls back to the bare keyword, which is how "null" appears in a message.
std::string typeWords(std::string_view type) {
  if (type == "object") return "an object";
  if (type == "array") return "an array";
  if (type == "string") return "a string";
  if (type == "boolean") return "true or false";
  if (type == "number") return "a number";
  if (type == "integer") return "an integer";
  return std::string(type);
}

// Applies the keywords in a fixed order: type, enum, string length, number bounds, array size and
// items, then object members. It returns the first fault found, so an earlier keyword's message
// hides any later one.
std::optional<std::string> check(const json::Value& schema, const json::Value& value, const std::string& path,
                                 std::string_view root) {
  // A schema that is not an object constrains nothing.
  if (!schema.isObject()) return std::nullopt;
  if (const json::Value* type = schema.find("type"); type != nullptr && type->isString()) {
    if (!hasType(value, type->str())) return at(path, root) + " must be " + typeWords(type->str());
  }
  if (const json::Value* allowed = schema.find("enum"); allowed != nullptr && allowed->isArray()) {
    bool found = false;
    std::string list;
    for (const json::Value& a : allowed->items()) {
      // Strings match strings and numbers match numbers by value; every other kind of choice never
      // matches.
      found = found || (a.isString() && value.isString() && a.str() == value.str()) ||
              (a.isNumber() && value.isNumber() && a.number() == value.number());
      list += list.empty() ? "" : ", ";
      // Choices are listed as their raw JSON text, so string choices appear with their quotes.
      list += std::string(a.raw());
    }
    if (!found) return at(path, root) + " must be one of " + list;
  }
  if (value.isString()) {
    if (const json::Value* min = schema.find("minLength"); min != nullptr && min->isNumber()) {
      // Length is counted in bytes of the stored string, not in characters.
      if (static_cast<double>(value.str().size()) < min->number()) {
        return at(path, root) +
               (min->number() <= 1 ? " must not be empty" : " must be at least " + min->numberText() + " bytes long");
      }
    }
  }
  if (value.isNumber()) {
    if (const json::Value* min = schema.find("minimum");
        min != nullptr && min->isNumber() && value.number() < min->number()) {
      return at(path, root) + " must be at least " + min->numberText();
    }
    if (const json::Value* max = schema.find("maximum");
        max != nullptr && max->isNumber() && value.number() > max->number()) {
      return at(path, root) + " must be at most " + max->numberText();
    }
  }
  if (value.isArray()) {
    const auto size = static_cast<double>(value.items().size());
    // The item count is compared as a double against the schema's numeric bounds; both bounds are
    // inclusive.
    if (const json::Value* min = schema.find("minItems"); min != nullptr && min->isNumber() && size < min->number()) {
      return at(path, root) + " must have at least " + itemsText(min->number());
    }
    if (const json::Value* max = schema.find("maxItems"); max != nullptr && max->isNumber() && size > max->number()) {
      return at(path, root) + " must have at most " + itemsText(max->number());
    }
    if (const json::Value* items = schema.find("items"); items != nullptr) {
      for (std::size_t i = 0; i < value.items().size(); ++i) {
        // When the array is the whole value, its items are named from the root, as "answer[2]".
        const std::string itemPath = (path.empty() ? std::string(root) : path) + "[" + std::to_string(i) + "]";
        if (auto fault = check(*items, value.items()[i], itemPath, root)) return fault;
      }
    }
  }
  if (value.isObject()) {
    const json::Value* properties = schema.find("properties");
    // Required members are checked before any member's own schema, so a missing member is reported
    // ahead of a malformed one. A member that is present but null counts as present. Required
    // names that are not strings are skipped.
    if (const json::Value* required = schema.find("required"); required != nullptr && required->isArray()) {
      for (const json::Value& name : required->items()) {
        if (!name.isString()) continue;
        const json::Value* got = value.find(name.str());
        // This path is built without the root name, so a missing top-level member reads as just
        // its name.
        if (got == nullptr) return quote(member(path, name.str())) + " is required";
      }
    }
    const json::Value* extra = schema.find("additionalProperties");
    // Only an explicit additionalProperties of false closes the object; otherwise, members without
    // a schema are passed over without checks.
    const bool closed = extra != nullptr && extra->isBool() && !extra->boolean();
    // Members are checked in the order members() gives them, and the first one that fails is
    // reported.
    for (const auto& [name, got] : value.members()) {
      const json::Value* sub = properties != nullptr ? properties->find(name) : nullptr;
      if (sub == nullptr) {
        if (!closed) continue;
        if (path.empty()) return "unknown argument " + quote(name);
        return quote(path) + " has an unknown member " + quote(name);
      }
      if (auto fault = check(*sub, got, member(path, name), root)) return fault;
    }
  }
  return std::nullopt;
}

const json::Value& catalogValue() {
  // The catalogue text is parsed on first use and kept for the life of the program; it is expected
  // to be a JSON array of tool entries.
  static const json::Value kParsed = json::parse(toolCatalog()).value();
  return kParsed;
}

}  // namespace

std::optional<std::string> schemaFault(const json::Value& schema, const json::Value& value, std::string_view root) {
  return check(schema, value, "", root);
}

const json::Value* toolSchema(std::string_view tool, std::string_view which) {
  // A linear scan where the first entry with the matching name wins; a missing key in that entry
  // gives null.
  for (const json::Value& entry : catalogValue().items()) {
    const json::Value* name = entry.find("name");
    if (name != nullptr && name->isString() && name->str() == tool) return entry.find(which);
  }
  return nullptr;
}

std::optional<std::string> argumentsFault(std::string_view tool, const json::Value& arguments) {
  const json::Value* schema = toolSchema(tool, "inputSchema");
  // A tool with no input schema accepts any arguments here.
  if (schema == nullptr) return std::nullopt;
  auto fault = schemaFault(*schema, arguments, "arguments");
  if (!fault) return std::nullopt;
  return "invalid arguments: " + *fault;
}

}  // namespace tamlo::mcp
