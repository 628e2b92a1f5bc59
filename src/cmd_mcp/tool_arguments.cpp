/*
 * Reads typed tool arguments out of a JSON object. On an absent or bad value each reader returns a
 * fallback and records a fault phrased as "invalid arguments: ...", keeping only the first. A
 * caller reads every argument it needs and then checks fault() once before acting, as qualityScore
 * does. A JSON null counts as absent in every reader.
 */
#include "cmd_mcp/tool_arguments.h"

#include <cmath>

#include "text/quote.h"

namespace tamlo::mcp {

// Any member not in `known` is a fault; only the first such name, in member order, is recorded.
ToolArguments::ToolArguments(const json::Value& arguments, std::initializer_list<std::string_view> known)
    : arguments_(arguments) {
  for (const auto& [name, value] : arguments.members()) {
    bool listed = false;
    for (std::string_view k : known) listed = listed || k == name;
    if (!listed && !fault_) fault_ = "invalid arguments: unknown argument " + quote(name);
  }
}

const json::Value* ToolArguments::present(std::string_view name) const {
  const json::Value* v = arguments_.find(name);
  return v == nullptr || v->isNull() ? nullptr : v;
}

void ToolArguments::fail(std::string_view name, std::string_view rule) {
  // The first fault wins and later ones are dropped, so the message reflects the earliest reader
  // that failed.
  if (!fault_) fault_ = "invalid arguments: " + quote(name) + " " + std::string(rule);
}

std::string ToolArguments::string(std::string_view name, std::optional<std::string_view> fallback) {
  const json::Value* v = present(name);
  if (v == nullptr) {
    // Without a fallback the argument is required. A non-string value yields an empty string.
    if (!fallback) fail(name, "is required");
    return std::string(fallback.value_or(""));
  }
  if (!v->isString()) {
    fail(name, "must be a string");
    return {};
  }
  return v->str();
}

std::string ToolArguments::nonEmptyString(std::string_view name) {
  std::string value = string(name);
  // A missing argument has already failed as required, so its recorded fault stays "is required".
  if (value.empty()) fail(name, "must be a non-empty string");
  return value;
}

std::string ToolArguments::choice(std::string_view name, std::initializer_list<std::string_view> allowed,
                                  std::string_view fallback) {
  // An absent argument takes the fallback without being checked against `allowed`. A non-string
  // value first fails as "must be a string" and then matches nothing.
  if (present(name) == nullptr) return std::string(fallback);
  std::string value = string(name);
  std::string list;
  for (std::string_view a : allowed) {
    if (a == value) return value;
    list += list.empty() ? "" : ", ";
    list += quote(a);
  }
  fail(name, "must be one of " + list);
  return std::string(fallback);
}

int64_t ToolArguments::integer(std::string_view name, int64_t fallback, int64_t min, int64_t max) {
  const json::Value* v = present(name);
  if (v == nullptr) return fallback;
  const double d = v->isNumber() ? v->number() : NAN;
  // Compared as doubles: a bound of 2^63-1 rounds up to 2^63, which no in-range double reaches.
  if (!std::isfinite(d) || std::trunc(d) != d || d < static_cast<double>(min) || d >= static_cast<double>(max) + 1) {
    fail(name, "must be an integer from " + std::to_string(min) + " to " + std::to_string(max));
    return fallback;
  }
  return static_cast<int64_t>(d);
}

std::optional<bool> ToolArguments::boolean(std::string_view name) {
  const json::Value* v = present(name);
  if (v == nullptr) return std::nullopt;
  if (!v->isBool()) {
    fail(name, "must be true or false");
    return std::nullopt;
  }
  return v->boolean();
}

std::vector<std::string> ToolArguments::strings(std::string_view name, std::size_t min, std::size_t max) {
  const json::Value* v = present(name);
  std::vector<std::string> out;
  // Both size bounds are inclusive, and every item must be a string. On any fault the result is
  // empty.
  bool ok = v != nullptr && v->isArray() && v->items().size() >= min && v->items().size() <= max;
  for (std::size_t i = 0; ok && i < v->items().size(); ++i) {
    ok = v->items()[i].isString();
    if (ok) out.push_back(v->items()[i].str());
  }
  if (!ok) {
    fail(name, "must be an array of " + std::to_string(min) + " to " + std::to_string(max) + " strings");
    out.clear();
  }
  return out;
}

std::string_view ToolArguments::rawArray(std::string_view name, std::size_t min) {
  const json::Value* v = present(name);
  if (v == nullptr || !v->isArray() || v->items().size() < min) {
    fail(name, "must be an array of at least " + std::to_string(min) + (min == 1 ? " item" : " items"));
    return {};
  }
  // Returns the array's raw JSON text so that the caller can parse it with its own reader.
  return v->raw();
}

}  // namespace tamlo::mcp
