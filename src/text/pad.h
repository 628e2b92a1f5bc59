// Column padding that counts characters (UTF-8 code points; an invalid byte counts as one), not bytes,
// so names with accents line up like ASCII ones.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tamlo {

std::size_t codePointCount(std::string_view s);
// Left-aligned in a field of `width` characters; longer text is not cut.
std::string padRight(std::string_view s, std::size_t width);

}  // namespace tamlo
