#include "text/trim.h"

#include "text/utf8.h"

namespace tamlo {

namespace {

bool isSpaceRune(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return r >= 0x2000 && r <= 0x200A;
  }
}

// Width of the space character that ends just before `end`, or 0.
std::size_t spaceBefore(std::string_view s, std::size_t end) {
  for (std::size_t n = 1; n <= 4 && n <= end; ++n) {
    const utf8::Decoded d = utf8::decode(s, end - n);
    if (d.valid && d.width == n) return isSpaceRune(d.rune) ? n : 0;
  }
  return 0;
}

}  // namespace

std::string_view trimLeftSpace(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    const utf8::Decoded d = utf8::decode(s, start);
    if (!d.valid || !isSpaceRune(d.rune)) break;
    start += d.width;
  }
  return s.substr(start);
}

std::string_view trimSpace(std::string_view s) {
  s = trimLeftSpace(s);
  std::size_t start = 0;
  std::size_t end = s.size();
  while (end > start) {
    const std::size_t n = spaceBefore(s, end);
    if (n == 0) break;
    end -= n;
  }
  return s.substr(start, end - start);
}

}  // namespace tamlo
