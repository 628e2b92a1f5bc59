// JSON string escaping as this program writes it. Scripts compare these bytes, so the rules are fixed:
// "<", ">" and "&" escaped as \u003c \u003e \u0026 (a string can then never end an HTML script block),
// U+2028/U+2029 escaped, each invalid UTF-8 byte written as \ufffd, control characters as \n \r \t or
// \u00XX.
#pragma once

#include <string>
#include <string_view>

namespace tamlo::json {

// Appends `s` as a quoted JSON string.
void appendString(std::string& out, std::string_view s);

// Appends "\uXXXX" for a code point below U+10000, lower-case hex.
void appendUnicodeEscape(std::string& out, unsigned code);

}  // namespace tamlo::json
