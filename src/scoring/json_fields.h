// JSON objects read into the quality records the way a typed decoder fills a structure: member names
// match field names exactly or up to letter case, unknown members are ignored, null leaves a field as it
// is, a later member overwrites an earlier one, and a value of another type is an error naming the field
// ("json: cannot unmarshal string into field rank of type int64").
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "text/json_value.h"

namespace tamlo::scoring {

using MemberReader = std::function<Status(std::string_view name, const json::Value& value)>;

// Hands each member of an object to `read`, in source order, until one fails. Null decodes to nothing;
// any other value that is not an object is a type error for a value of type `record`.
Status readObject(const json::Value& value, std::string_view record, const MemberReader& read);

Status readStringField(const json::Value& value, std::string_view field, std::string& into);
// Only integer literals within range: 2.0, 1e2 and "2" are type errors.
Status readInt64Field(const json::Value& value, std::string_view field, int64_t& into);
Status readFloat64Field(const json::Value& value, std::string_view field, double& into);

}  // namespace tamlo::scoring
