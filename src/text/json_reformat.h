// Re-formatting a JSON text that is already valid (a service body passed through, a raw() span of a
// parsed value) into this program's own layout: insignificant white space dropped, or replaced by an
// indented encoder's layout, and "<", ">", "&", U+2028 and U+2029 inside strings escaped as appendString
// escapes them. Everything else (number spellings, string bytes, member order) is kept.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tamlo::json {

// Appends `validJson` compacted.
void appendCompact(std::string& out, std::string_view validJson);

// Appends `validJson` laid out with `indent` per level as if it were written `depth` levels deep; empty
// containers stay "{}" and "[]". An empty indent compacts.
void appendReformatted(std::string& out, std::string_view validJson, std::string_view indent, std::size_t depth);

}  // namespace tamlo::json
