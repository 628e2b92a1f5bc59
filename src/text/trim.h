// White-space trimming that knows the Unicode white-space characters, not just ASCII, so a key pasted
// with a no-break space or a stray line separator still matches.
#pragma once

#include <string_view>

namespace tamlo {

// `s` without leading and trailing white space: \t \n \v \f \r, space, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
std::string_view trimSpace(std::string_view s);
// `s` without leading white space (the same characters).
std::string_view trimLeftSpace(std::string_view s);

}  // namespace tamlo
