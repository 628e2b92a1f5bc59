/*
 * Pads text with trailing spaces to a width counted in UTF-8 code points.
 */
#include "text/pad.h"

#include "text/utf8.h"

namespace tamlo {

std::size_t codePointCount(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); i += utf8::decode(s, i).width) ++count;
  return count;
}

std::string padRight(std::string_view s, std::size_t width) {
  std::string out(s);
  const std::size_t have = codePointCount(s);
  // Example: "é" (two bytes, one code point) in width 3 gets two spaces.
  if (have < width) out.append(width - have, ' ');
  return out;
}

}  // namespace tamlo
