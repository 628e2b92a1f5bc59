// One line of the folder-embed output: which file, with which model, what the service answered, and the
// file's vector.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tamlo::embed {

struct JsonlLine {
  std::string_view file;
  std::string_view model;  // the requested tier
  int32_t dimensions = 0;
  int32_t tokens = 0;
  int64_t ms = 0;
  std::optional<std::span<const float>> vector;  // none when the response held no embedding
};

// Replaces `out` with the line's compact JSON, members in the record's order, and its line feed:
// {"file":"a.txt","model":"turbo","dimensions":2,"tokens":3,"ms":4,"vector":[0.5,-1]} or "vector":null.
// A component with no JSON form (NaN, an infinity) fails the line. `out` is reused from line to line.
Status encodeJsonlLine(std::string& out, const JsonlLine& line);

}  // namespace tamlo::embed
