#include "scoring/json_fields.h"

#include <charconv>

namespace tamlo::scoring {

namespace {

// Numbers are shown with their literal, other kinds by name, as decoders report them.
std::string describe(const json::Value& value) {
  std::string what = json::kindName(value.kind());
  if (value.isNumber()) what += " " + value.numberText();
  return what;
}

Error typeError(const json::Value& value, std::string_view field, std::string_view type) {
  return makeError("json: cannot unmarshal " + describe(value) + " into field " + std::string(field) + " of type " +
                   std::string(type));
}

bool isIntegerLiteral(std::string_view text) { return text.find_first_of(".eE") == std::string_view::npos; }

}  // namespace

Status readObject(const json::Value& value, std::string_view record, const MemberReader& read) {
  if (value.isNull()) return Status::success();
  if (!value.isObject()) {
    return makeError("json: cannot unmarshal " + describe(value) + " into value of type " + std::string(record));
  }
  for (const auto& [name, member] : value.members()) {
    if (Status s = read(name, member); !s) return s;
  }
  return Status::success();
}

Status readStringField(const json::Value& value, std::string_view field, std::string& into) {
  if (value.isNull()) return Status::success();
  if (!value.isString()) return typeError(value, field, "string");
  into = value.str();
  return Status::success();
}

Status readInt64Field(const json::Value& value, std::string_view field, int64_t& into) {
  if (value.isNull()) return Status::success();
  if (!value.isNumber()) return typeError(value, field, "int64");
  const std::string& text = value.numberText();
  int64_t parsed = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (!isIntegerLiteral(text) || ec != std::errc() || end != text.data() + text.size()) {
    return typeError(value, field, "int64");
  }
  into = parsed;
  return Status::success();
}

Status readFloat64Field(const json::Value& value, std::string_view field, double& into) {
  if (value.isNull()) return Status::success();
  if (!value.isNumber() || !value.numberInRange()) return typeError(value, field, "float64");
  into = value.number();
  return Status::success();
}

}  // namespace tamlo::scoring
