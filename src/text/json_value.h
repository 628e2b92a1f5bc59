// An untyped JSON document as read from outside: a --json payload, a service's answer, a progress file.
//
// Reading follows the conventions scripts already rely on: the whole input must be one value (white space
// around it allowed), invalid UTF-8 inside strings becomes U+FFFD, every number is kept both as a double
// and as its source text, and syntax errors carry the familiar texts ("unexpected end of JSON input",
// "invalid character 'x' looking for beginning of value", ...). Each value also remembers its exact
// source span so a member can be passed through untouched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace tamlo::json {

enum class Kind { Null, Bool, Number, String, Array, Object };

class Value {
 public:
  using Member = std::pair<std::string, Value>;

  Value() = default;  // null
  static Value makeBool(bool b);
  static Value makeNumber(double d, std::string text);
  static Value makeString(std::string s);
  static Value makeArray(std::vector<Value> items);
  static Value makeObject(std::vector<Member> members);

  Kind kind() const { return kind_; }
  bool isNull() const { return kind_ == Kind::Null; }
  bool isBool() const { return kind_ == Kind::Bool; }
  bool isNumber() const { return kind_ == Kind::Number; }
  bool isString() const { return kind_ == Kind::String; }
  bool isArray() const { return kind_ == Kind::Array; }
  bool isObject() const { return kind_ == Kind::Object; }

  bool boolean() const { return bool_; }
  double number() const { return number_; }
  // The number exactly as written in the source ("1.50", "1e3").
  const std::string& numberText() const { return text_; }
  // False when the number is too large in magnitude for a double (1e400): number() is then an infinity
  // of its sign, and a decoder into a float field would refuse it. Numbers too small to represent read
  // as zero, which is in range.
  bool numberInRange() const { return inRange_; }
  const std::string& str() const { return text_; }
  const std::vector<Value>& items() const { return items_; }
  // Members in source order; duplicates are kept here, lookups below see the last one.
  const std::vector<Member>& members() const { return members_; }

  // Exact, case-sensitive member lookup; the last duplicate wins, as a decoder into a map would keep it.
  const Value* find(std::string_view key) const;
  // Member lookup the way records are read: the name matches exactly or up to letter case. With several
  // candidates the last one in the source wins, exact or not, as a decoder overwriting a field leaves it.
  const Value* findField(std::string_view key) const;

  // The value's exact bytes in the text it was parsed from (empty for values built in code).
  std::string_view raw() const { return raw_; }

 private:
  friend class Parser;
  Kind kind_ = Kind::Null;
  bool bool_ = false;
  bool inRange_ = true;
  double number_ = 0;
  std::string text_;
  std::vector<Value> items_;
  std::vector<Member> members_;
  std::string_view raw_;
};

// Whether a member name selects a record field, as findField matches it: exactly or up to letter case.
// For decoders that walk the members themselves.
bool fieldNameMatches(std::string_view member, std::string_view field);

// Parses one complete JSON text. Spans returned by raw() point into `text`, which must outlive the value.
Result<Value> parse(std::string_view text);

// The name of a value's kind as decoders report it in type errors: "number", "string", "bool", "array",
// "object", "null".
const char* kindName(Kind kind);

}  // namespace tamlo::json
