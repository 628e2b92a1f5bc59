// A JSON value written back the way a program that read it into untyped values (maps, lists, doubles)
// would write it: the service's result objects are echoed in this normalised form, so scripts see the same
// bytes whatever spacing, member order or number spelling the service used.
#pragma once

#include <string>

#include "core/result.h"
#include "text/json_value.h"

namespace tamlo::json {

// Compact text of `value` with object members in byte order of their names (of duplicate names the last
// one wins), every number as the shortest form of its double-precision value (1.50 -> 1.5, 2e3 -> 2000),
// and strings escaped by the writer's rules. A number beyond the range of a double has no such form and
// is an error ("json: unsupported value: +Inf").
Result<std::string> encodeUntyped(const Value& value);

}  // namespace tamlo::json
