// A tool's arguments read against its input schema. Each reader returns the value, or a neutral one after
// a fault; the first fault is kept, and the tool reports it as an error the model can correct, in the
// form `invalid arguments: "dim" must be an integer from 0 to 4294967295`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/json_value.h"

namespace tamlo::mcp {

class ToolArguments {
 public:
  // `known` lists every argument the schema names; any other member is a fault.
  ToolArguments(const json::Value& arguments, std::initializer_list<std::string_view> known);

  // A string; `fallback` when absent, and a fault when absent without one.
  std::string string(std::string_view name, std::optional<std::string_view> fallback = std::nullopt);
  // A string that is not empty.
  std::string nonEmptyString(std::string_view name);
  // A string that must be one of `allowed`; `fallback` when absent.
  std::string choice(std::string_view name, std::initializer_list<std::string_view> allowed, std::string_view fallback);
  // A whole number in [min, max]; `fallback` when absent.
  int64_t integer(std::string_view name, int64_t fallback, int64_t min, int64_t max);
  std::optional<bool> boolean(std::string_view name);
  // An array of min to max strings.
  std::vector<std::string> strings(std::string_view name, std::size_t min, std::size_t max);
  // The argument's JSON text as the client sent it; it must be an array of at least `min` items.
  std::string_view rawArray(std::string_view name, std::size_t min);

  // The first fault, as the tool's error text.
  const std::optional<std::string>& fault() const { return fault_; }

 private:
  const json::Value* present(std::string_view name) const;
  void fail(std::string_view name, std::string_view rule);

  const json::Value& arguments_;
  std::optional<std::string> fault_;
};

}  // namespace tamlo::mcp
