// Percent-encoding for URL paths and queries. Each user of it keeps a different set of punctuation
// unescaped (a query value, an object key segment, a corpus id), so the set is the caller's.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace tamlo {

// ASCII letters and digits and the bytes listed in `keep` stay as they are; every other byte, multi-byte
// characters byte by byte, becomes "%" and two upper-case hexadecimal digits.
std::string percentEscape(std::string_view s, std::string_view keep);

// Decodes "%XX" escapes, and "+" as a space when `plusIsSpace` (form encoding). A "%" not followed by two
// hexadecimal digits is an error: invalid URL escape "%zz".
Result<std::string> percentDecode(std::string_view s, bool plusIsSpace);

}  // namespace tamlo
